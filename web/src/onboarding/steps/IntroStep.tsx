import { useState } from "react";
import { ArrowRight } from "lucide-react";
import { useT } from "../../i18n/I18nProvider";
import { takeSessionEnded } from "../../lib/api/core";
import { FadeIn, Letters, Words } from "../Reveal";
import { SignInForm } from "../SignInForm";
import { btnPrimary, linkCls } from "../step";

export function IntroStep({ onStart }: { onStart: () => void }) {
  const tr = useT();
  const [signIn, setSignIn] = useState(false);
  const [usedLink, setUsedLink] = useState(false);
  // The server ended the sign-in (in the workspace or in the middle of the onboarding).
  const [sessionEnded] = useState(takeSessionEnded);
  const heading = "Introducing marlix";
  return (
    <div className="flex flex-col items-center text-center">
      <h1 className="font-display text-4xl sm:text-5xl">
        <Letters text={heading} start={200} step={22} />
      </h1>
      <p className="mt-4 max-w-md text-lg text-muted">
        <Words text={tr("page.onboarding.intro.tagline")} start={200 + 22 * 18 + 150} step={28} />
      </p>
      {sessionEnded && (
        <p className="mt-6 rounded-xl bg-surface-2 px-4 py-3 text-sm" role="status" data-testid="session-ended">
          {tr("page.onboarding.intro.sessionEnded")}
        </p>
      )}
      {!signIn && (
        <FadeIn delay={1446} className="mt-10">
          <button type="button" className={btnPrimary} onClick={onStart} data-testid="get-started">
            {tr("page.onboarding.intro.getStarted")}
            <ArrowRight size={16} />
          </button>
        </FadeIn>
      )}
      {signIn ? (
        <SignInForm onCancel={() => setSignIn(false)} />
      ) : usedLink ? (
        <button type="button" className={`${linkCls} mt-4`} onClick={() => setSignIn(true)} data-testid="already-in">
          {tr("page.onboarding.intro.alreadyIn")}
        </button>
      ) : (
        <FadeIn delay={1596} className="mt-4">
          <button
            type="button"
            className={linkCls}
            data-testid="already-in"
            onClick={() => {
              setUsedLink(true);
              setSignIn(true);
            }}
          >
            {tr("page.onboarding.intro.alreadyIn")}
          </button>
        </FadeIn>
      )}
    </div>
  );
}
