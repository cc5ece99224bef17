import { useEffect, useRef, useState } from "react";
import { ArrowRight, Check, Loader2 } from "lucide-react";
import { useT } from "../../i18n/I18nProvider";
import { STORAGE, readStorage, setUserId, writeStorage } from "../../lib/api/core";
import { setUserFacts } from "../../account/api";
import { isValidEmail, normalizeEmail } from "../signIn";
import { CodeInput, codeSubmittable } from "../CodeInput";
import { Words } from "../Reveal";
import { SourceTiles } from "../SourceTiles";
import { useCodeSignIn } from "../useCodeSignIn";
import { factsFromAnswers, selectedChips, toggleChip } from "../chips";
import { QUESTIONS } from "../questions";
import { linkCls } from "../step";

export function QuestionsStep({
  startIndex,
  knownEmail,
  onDone,
}: {
  startIndex: number;
  knownEmail?: string;
  onDone: () => void;
}) {
  const tr = useT();
  const [index, setIndex] = useState(startIndex);
  const [answer, setAnswer] = useState("");
  const [answers, setAnswers] = useState<Record<string, string>>(() =>
    knownEmail ? { email: knownEmail } : ({} as Record<string, string>),
  );
  const [finishing, setFinishing] = useState(false);
  const finishingRef = useRef(false);
  const inputRef = useRef<HTMLInputElement>(null);

  const next = (id: string, value: string) => {
    setAnswers((a) => ({ ...a, [id]: value }));
    setAnswer("");
    setIndex((i) => i + 1);
  };

  const login = useCodeSignIn({
    inviteCode: () => readStorage(STORAGE.pendingInviteCode)?.trim() || null,
    // The invite code is spent once any sign-in was stored, also through the second factor.
    onSignedIn: () => writeStorage(STORAGE.pendingInviteCode, null),
    onCodeAccepted: (email) => {
      login.backToEmail();
      next("email", email);
    },
  });
  const { busy, error, setError } = login;

  const q = QUESTIONS[index];
  const isEmail = q.id === "email";
  const isLast = index === QUESTIONS.length - 1;
  const inCode = isEmail && login.step !== "email";

  useEffect(() => {
    if (!isLast) inputRef.current?.focus();
  }, [index, login.step, isLast]);

  const finish = async () => {
    if (finishingRef.current) return;
    finishingRef.current = true;
    setFinishing(true);
    const addr = answers.email;
    if (!addr) {
      finishingRef.current = false;
      setFinishing(false);
      return;
    }
    try {
      setUserId(addr);
    } catch (e) {
      // The code sign-in stored the user already; a refused repeat changes nothing.
      console.warn("Benutzer nicht gespeichert:", e);
    }
    const facts = factsFromAnswers(answers);
    if (Object.keys(facts).length > 0) void setUserFacts(facts).catch(() => {});
    setTimeout(() => {
      finishingRef.current = false;
      setFinishing(false);
      onDone();
    }, 500);
  };

  const submitAnswer = () => {
    if (busy) return;
    if (isEmail) {
      if (login.step === "email") {
        const addr = normalizeEmail(answer);
        if (!isValidEmail(addr)) return;
        void login.send(addr).then((ok) => ok && setAnswer(""));
      } else if (login.step === "code") void login.verify();
      else void login.verifySecondFactor();
      return;
    }
    next(q.id, answer.trim());
  };

  let title = tr(q.key);
  let subtitle: string | null = null;
  if (isEmail && login.step === "code") {
    title = tr("page.onboarding.question.confirmEmail");
    subtitle = tr("page.onboarding.question.codeSentTo", { email: login.email });
  } else if (isEmail && login.step === "totp") {
    title = tr("page.onboarding.login.totpTitle");
    subtitle = login.recovery ? tr("page.onboarding.login.totpRecoveryPrompt") : tr("page.onboarding.login.totpPrompt");
  }

  const canSubmit = (() => {
    if (busy) return false;
    if (inCode) return codeSubmittable(login.code, login.step === "totp" && login.recovery);
    if (answer.trim() === "") return false;
    if (isEmail) return isValidEmail(normalizeEmail(answer));
    return true;
  })();

  const chips = q.suggestions?.keys?.map((k) => tr(k)) ?? q.suggestions?.plain ?? [];
  const selected = selectedChips(answer);

  return (
    <div
      className={`flex flex-col transition-opacity duration-500 ${finishing ? "opacity-0" : "opacity-100"}`}
      data-testid="questions"
      data-question={q.id}
    >
      <div key={`${index}-${login.step}`} className="animate-fade-in">
        <h1 className="font-display text-3xl" data-testid="question-title">
          <Words text={title} step={90} />
        </h1>
        {subtitle ? <p className="mt-2 text-muted">{subtitle}</p> : null}
        {isLast ? (
          <SourceTiles onFinish={() => void finish()} />
        ) : (
          <>
            <form
              className="mt-8 flex items-center gap-2 rounded-full border border-border bg-white px-2 py-1.5 shadow-sm focus-within:border-accent"
              onSubmit={(e) => {
                e.preventDefault();
                submitAnswer();
              }}
            >
              {inCode ? (
                <CodeInput
                  ref={inputRef}
                  value={login.code}
                  recovery={login.step === "totp" && login.recovery}
                  onChange={login.editCode}
                  className="w-full bg-transparent px-3 py-2 text-lg tracking-[0.3em] outline-none"
                />
              ) : (
                <input
                  ref={inputRef}
                  data-testid="answer-input"
                  type={isEmail ? "email" : "text"}
                  value={answer}
                  placeholder={tr(
                    isEmail
                      ? "page.onboarding.question.placeholderEmail"
                      : "page.onboarding.question.placeholderAnswer",
                  )}
                  onChange={(e) => {
                    setAnswer(e.target.value);
                    if (error) setError("");
                  }}
                  className="w-full bg-transparent px-3 py-2 text-base outline-none"
                />
              )}
              <button
                type="submit"
                disabled={!canSubmit}
                aria-label={tr("common.continue")}
                data-testid="answer-submit"
                className="flex h-9 w-9 shrink-0 items-center justify-center rounded-full bg-foreground text-white disabled:opacity-30"
              >
                {busy ? <Loader2 size={16} className="animate-spin" /> : <ArrowRight size={16} />}
              </button>
            </form>
            {chips.length > 0 && (
              <div className="mt-4 flex flex-wrap gap-2">
                {chips.map((c) => {
                  const on = selected.includes(c);
                  return (
                    <button
                      key={c}
                      type="button"
                      data-testid="chip"
                      aria-pressed={on}
                      onClick={() => {
                        setAnswer((a) => toggleChip(a, c));
                        inputRef.current?.focus();
                      }}
                      className={`inline-flex items-center gap-1 rounded-full border px-3 py-1 text-sm ${
                        on ? "border-foreground bg-foreground text-white" : "border-border bg-white/80 text-foreground"
                      }`}
                    >
                      {on ? <Check size={12} /> : null}
                      {c}
                    </button>
                  );
                })}
              </div>
            )}
            {inCode && (
              <div className="mt-4 flex gap-4">
                <button
                  type="button"
                  className={linkCls}
                  onClick={() => {
                    login.backToEmail();
                    setAnswer(login.email);
                  }}
                >
                  {"← " + tr("page.onboarding.login.changeEmail")}
                </button>
                {login.step === "code" ? (
                  <button type="button" className={linkCls} onClick={() => void login.send(login.email, true)}>
                    {tr("page.onboarding.otp.resend")}
                  </button>
                ) : (
                  <button type="button" className={linkCls} data-testid="totp-toggle" onClick={login.toggleRecovery}>
                    {login.recovery
                      ? tr("page.onboarding.login.totpUseApp")
                      : tr("page.onboarding.login.totpUseRecovery")}
                  </button>
                )}
              </div>
            )}
          </>
        )}
        {error ? (
          <div
            className="mt-3 rounded-lg bg-red-50 px-3 py-2 text-sm text-red-700"
            role="alert"
            data-testid="question-error"
          >
            {error}
          </div>
        ) : null}
      </div>
      <div className="mt-10 flex gap-1.5" aria-hidden>
        {QUESTIONS.map((_, i) => (
          <span
            key={i}
            className={`h-1 rounded-full transition-all ${i === index ? "w-8 bg-foreground" : i < index ? "w-4 bg-muted-2/60" : "w-4 bg-muted-2"}`}
          />
        ))}
      </div>
    </div>
  );
}
