import { useState } from "react";
import { useT } from "../i18n/I18nProvider";
import { BETA_TERMS_VERSION } from "../lib/config";
import { STORAGE, readStorage } from "../lib/api/core";
import { UpdateBanner } from "../updates/UpdateBanner";
import { Aurora } from "./Aurora";
import type { Phase } from "./step";
import { LanguageStep } from "./steps/LanguageStep";
import { IntroStep } from "./steps/IntroStep";
import { InviteStep } from "./steps/InviteStep";
import { ConsentStep } from "./steps/ConsentStep";
import { AboutStep } from "./steps/AboutStep";
import { QuestionsStep } from "./steps/QuestionsStep";
import { WaitingStep } from "./steps/WaitingStep";

export type { Phase } from "./step";

export interface OnboardingProps {
  onSubmit: (email: string) => void;
  startPhase?: Phase;
  startQuestion?: number;
  knownEmail?: string;
}

export function Onboarding({ onSubmit, startPhase, startQuestion, knownEmail }: OnboardingProps) {
  const tr = useT();
  const [phase, setPhase] = useState<Phase>(() => startPhase ?? (readStorage(STORAGE.locale) ? "intro" : "language"));

  return (
    <div
      className="relative flex min-h-screen flex-1 flex-col overflow-hidden bg-[#f6f3f8] text-foreground"
      data-testid="onboarding"
      data-phase={phase}
    >
      <Aurora />
      {/* The window has no title bar: this strip moves it. */}
      <div className="absolute inset-x-0 top-0 z-20 h-14" data-marlix-drag-region="" />
      <main className="relative z-10 mx-auto flex w-full max-w-[680px] flex-1 flex-col px-6 pt-[15vh]">
        {phase === "language" && <LanguageStep onDone={() => setPhase("intro")} />}
        {phase === "intro" && <IntroStep onStart={() => setPhase("invite")} />}
        {phase === "invite" && (
          <InviteStep
            onBack={() => setPhase("intro")}
            onValid={() =>
              setPhase(readStorage(STORAGE.betaTermsAccepted) === BETA_TERMS_VERSION ? "about" : "consent")
            }
          />
        )}
        {phase === "consent" && <ConsentStep onDone={() => setPhase("about")} />}
        {phase === "about" && <AboutStep onDone={() => setPhase("questions")} />}
        {phase === "questions" && (
          <QuestionsStep startIndex={startQuestion ?? 0} knownEmail={knownEmail} onDone={() => setPhase("waiting")} />
        )}
        {phase === "waiting" && <WaitingStep email={knownEmail ?? ""} onSubmit={onSubmit} />}
      </main>
      <UpdateBanner />
      <span className="sr-only">{tr("common.language.label")}</span>
    </div>
  );
}
