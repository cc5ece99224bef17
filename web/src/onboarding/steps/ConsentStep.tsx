import { useState } from "react";
import { Check } from "lucide-react";
import { useT } from "../../i18n/I18nProvider";
import { BETA_TERMS_URL, BETA_TERMS_VERSION, settings } from "../../lib/config";
import { STORAGE, writeStorage } from "../../lib/api/core";
import { openExternal } from "../../lib/api/links";
import { btnPrimary } from "../step";

const CONSENT_ITEMS = ["beta", "risk", "connections", "usage", "confidential"] as const;

export function ConsentStep({ onDone }: { onDone: () => void }) {
  const tr = useT();
  const [checked, setChecked] = useState<boolean[]>(() => Array(6).fill(false));
  const toggle = (i: number) => setChecked((c) => c.map((v, j) => (j === i ? !v : v)));
  const all = checked.every(Boolean);
  // A real check box inside a label: the terms link of the last row may sit in a label, not in a
  // button (which takes no interactive content).
  const row = (i: number, content: React.ReactNode) => (
    <label
      key={i}
      data-testid={`consent-row-${i}`}
      className="flex w-full cursor-pointer items-start gap-3 rounded-xl border border-border bg-white/80 px-4 py-3 text-left text-sm hover:border-muted-2 has-[:focus-visible]:outline has-[:focus-visible]:outline-2 has-[:focus-visible]:outline-accent"
    >
      <input type="checkbox" className="sr-only" checked={checked[i]} onChange={() => toggle(i)} />
      <span
        aria-hidden
        className={`mt-0.5 flex h-4 w-4 shrink-0 items-center justify-center rounded border ${
          checked[i] ? "border-foreground bg-foreground text-white" : "border-muted-2 bg-white"
        }`}
      >
        {checked[i] ? <Check size={12} /> : null}
      </span>
      <span>{content}</span>
    </label>
  );
  return (
    <div className="flex flex-col animate-fade-in">
      <h1 className="font-display text-3xl">{tr("page.onboarding.consent.title")}</h1>
      <p className="mt-2 text-muted">{tr("page.onboarding.consent.subtitle")}</p>
      <p className="mt-6 text-sm font-medium">{tr("page.onboarding.consent.confirmLabel")}</p>
      <div className="mt-3 flex flex-col gap-2">
        {CONSENT_ITEMS.map((k, i) => row(i, tr(`page.onboarding.consent.item.${k}`)))}
        {row(
          5,
          <>
            {tr("page.onboarding.consent.termsPrefix")}{" "}
            <a
              href={BETA_TERMS_URL}
              className="text-accent underline underline-offset-2"
              onClick={(e) => {
                e.preventDefault();
                e.stopPropagation();
                void openExternal(BETA_TERMS_URL);
              }}
            >
              {tr("page.onboarding.consent.termsLink")}
            </a>{" "}
            {tr("page.onboarding.consent.termsSuffix")}
          </>,
        )}
      </div>
      <button
        type="button"
        className={`${btnPrimary} mt-6 self-start`}
        disabled={!all}
        data-testid="consent-cta"
        onClick={() => {
          writeStorage(STORAGE.betaTermsAccepted, BETA_TERMS_VERSION);
          onDone();
        }}
      >
        {tr("page.onboarding.consent.cta")}
      </button>
      <p className="mt-4 text-xs text-muted">{tr("page.onboarding.consent.footer")}</p>
      <p className="mt-1 text-xs text-muted">
        {tr("page.onboarding.consent.questions")}{" "}
        <a
          href={`mailto:${settings.contactEmail}`}
          className="underline underline-offset-2"
          onClick={(e) => {
            e.preventDefault();
            void openExternal(`mailto:${settings.contactEmail}`);
          }}
        >
          {settings.contactEmail}
        </a>
      </p>
    </div>
  );
}
