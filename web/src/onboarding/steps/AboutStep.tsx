import { ArrowRight } from "lucide-react";
import { useT } from "../../i18n/I18nProvider";
import { FadeIn, Words, wordCount } from "../Reveal";
import { btnPrimary } from "../step";

export function AboutStep({ onDone }: { onDone: () => void }) {
  const tr = useT();
  const text = tr("page.onboarding.about.paragraph");
  return (
    <div className="flex flex-col animate-fade-in">
      <p className="text-xl leading-relaxed">
        <Words text={text} step={55} />
      </p>
      <FadeIn delay={55 * wordCount(text) + 400} className="mt-8">
        <button type="button" className={btnPrimary} onClick={onDone} data-testid="about-continue">
          {tr("common.continue")}
          <ArrowRight size={16} />
        </button>
      </FadeIn>
    </div>
  );
}
