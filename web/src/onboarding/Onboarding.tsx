import { useEffect, useRef, useState } from "react";
import { ArrowRight, Check, Loader2, Plus } from "lucide-react";
import type { TextKey } from "../i18n/dictionary";
import { useFmt, useSetLocale, useT } from "../i18n/I18nProvider";
import { BETA_TERMS_URL, BETA_TERMS_VERSION, settings } from "../lib/config";
import { STORAGE, clearSession, errorMessage, isDesktopApp, readStorage, serverUrl, serviceKey, setUserId, writeStorage } from "../lib/api/core";
import { validateInviteCode } from "../lib/api/controlPlane";
import { getIngestStatus } from "../recording/api";
import { getOnboardingStatus, getSyncStatusAll } from "./api";
import { listAccounts, setUserFacts, startConnect } from "../account/api";
import { openExternal } from "../lib/api/links";
import { closeContext, openAuthPage, openBlankContext } from "../account/connectFlow";
import { isValidEmail, normalizeEmail } from "./signIn";
import { notificationService } from "../shell/services";
import { CodeInput, codeSubmittable } from "./CodeInput";
import { UpdateBanner } from "../updates/UpdateBanner";
import { Aurora } from "./Aurora";
import { FadeIn, Letters, Words, wordCount } from "./Reveal";
import { SignInForm } from "./SignInForm";
import { useCodeSignIn } from "./useCodeSignIn";
import { activeSyncs, factsFromAnswers, selectedChips, toggleChip } from "./chips";
import { usePoll } from "../lib/usePoll";

export type Phase = "language" | "intro" | "invite" | "consent" | "about" | "questions" | "waiting";

export interface OnboardingProps {
  onSubmit: (email: string) => void;
  startPhase?: Phase;
  startQuestion?: number;
  knownEmail?: string;
}

interface Question {
  id: string;
  key: TextKey;
  suggestions?: { keys?: TextKey[]; plain?: string[] };
}

export const QUESTIONS: Question[] = [
  { id: "email", key: "page.onboarding.question.email" },
  { id: "name", key: "page.onboarding.question.name" },
  { id: "company", key: "page.onboarding.question.company" },
  {
    id: "role",
    key: "page.onboarding.question.role",
    suggestions: {
      keys: [
        "page.onboarding.suggest.role.management",
        "page.onboarding.suggest.role.founder",
        "page.onboarding.suggest.role.sales",
        "page.onboarding.suggest.role.marketing",
        "page.onboarding.suggest.role.product",
        "page.onboarding.suggest.role.consulting",
      ],
    },
  },
  { id: "collaborators", key: "page.onboarding.question.collaborators" },
  { id: "tools", key: "page.onboarding.question.tools", suggestions: { plain: ["Outlook", "Teams", "Excel", "Notion", "Slack", "Linear"] } },
  {
    id: "expectations",
    key: "page.onboarding.question.expectations",
    suggestions: {
      keys: [
        "page.onboarding.suggest.expect.prepEmails",
        "page.onboarding.suggest.expect.summarizeMeetings",
        "page.onboarding.suggest.expect.trackTodos",
        "page.onboarding.suggest.expect.findKnowledge",
      ],
    },
  },
  {
    id: "preference:tone",
    key: "page.onboarding.question.tone",
    suggestions: {
      keys: [
        "page.onboarding.suggest.tone.shortDirect",
        "page.onboarding.suggest.tone.detailed",
        "page.onboarding.suggest.tone.casual",
        "page.onboarding.suggest.tone.formal",
      ],
    },
  },
  { id: "apps", key: "page.onboarding.question.apps" },
];

const SOURCES = [
  { id: "m365", name: "Microsoft 365", logo: "/apps/outlook.png" },
  { id: "gdrive", name: "Google Drive", logo: "/apps/gdrive.png" },
  { id: "notion", name: "Notion", logo: "/apps/notion.png" },
];

const readLs = readStorage;
const writeLs = writeStorage;

const btnPrimary =
  "inline-flex items-center justify-center gap-2 rounded-full bg-foreground px-6 py-2.5 text-sm font-medium text-white shadow-sm transition hover:opacity-90 disabled:opacity-40";
const linkCls = "text-sm text-muted hover:text-foreground";

export function Onboarding({ onSubmit, startPhase, startQuestion, knownEmail }: OnboardingProps) {
  const tr = useT();
  const setLocale = useSetLocale();
  const [phase, setPhase] = useState<Phase>(() => startPhase ?? (readLs(STORAGE.locale) ? "intro" : "language"));

  return (
    <div className="relative flex min-h-screen flex-1 flex-col overflow-hidden bg-[#f6f3f8] text-foreground" data-testid="onboarding" data-phase={phase}>
      <Aurora />
      {/* The window has no title bar: this strip moves it. */}
      <div className="absolute inset-x-0 top-0 z-20 h-14" data-marlix-drag-region="" />
      <main className="relative z-10 mx-auto flex w-full max-w-[680px] flex-1 flex-col px-6 pt-[15vh]">
        {phase === "language" && (
          <div className="flex flex-col items-center text-center animate-fade-in">
            <img src="/icon-marlix.png" alt="" className="animate-logo-float mb-6 h-20 w-20" />
            <h1 className="font-display text-3xl">Choose your language</h1>
            <p className="mt-1 text-muted">Sprache wählen</p>
            <div className="mt-8 flex gap-3">
              {(
                [
                  ["de", "Deutsch"],
                  ["en", "English"],
                ] as const
              ).map(([l, label]) => (
                <button
                  key={l}
                  type="button"
                  className="rounded-full border border-border bg-white px-6 py-2.5 text-sm font-medium hover:border-foreground"
                  onClick={() => {
                    setLocale(l);
                    setPhase("intro");
                  }}
                >
                  {label}
                </button>
              ))}
            </div>
          </div>
        )}
        {phase === "intro" && <IntroStep onStart={() => setPhase("invite")} />}
        {phase === "invite" && (
          <InviteStep
            onBack={() => setPhase("intro")}
            onValid={() => setPhase(readLs(STORAGE.betaTermsAccepted) === BETA_TERMS_VERSION ? "about" : "consent")}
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

function IntroStep({ onStart }: { onStart: () => void }) {
  const tr = useT();
  const [signIn, setSignIn] = useState(false);
  const [usedLink, setUsedLink] = useState(false);
  const heading = "Introducing marlix";
  return (
    <div className="flex flex-col items-center text-center">
      <h1 className="font-display text-4xl sm:text-5xl">
        <Letters text={heading} start={200} step={22} />
      </h1>
      <p className="mt-4 max-w-md text-lg text-muted">
        <Words text={tr("page.onboarding.intro.tagline")} start={200 + 22 * 18 + 150} step={28} />
      </p>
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

function InviteStep({ onBack, onValid }: { onBack: () => void; onValid: () => void }) {
  const tr = useT();
  const [code, setCode] = useState("");
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState("");
  const submit = async () => {
    const c = code.trim();
    if (!c) return;
    setChecking(true);
    setError("");
    try {
      const r = await validateInviteCode(c);
      if (r.valid) {
        writeLs(STORAGE.pendingInviteCode, c);
        onValid();
        return;
      }
      setError(tr(r.checkFailed ? "page.onboarding.invite.checkFailed" : "page.onboarding.invite.invalidOrUsed"));
    } catch {
      setError(tr("page.onboarding.invite.checkFailed"));
    } finally {
      setChecking(false);
    }
  };
  return (
    <form
      className="flex flex-col items-center text-center animate-fade-in"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      <h1 className="font-display text-3xl">{tr("page.onboarding.invite.title")}</h1>
      <p className="mt-2 max-w-md text-muted">{tr("page.onboarding.invite.subtitle")}</p>
      <input
        data-testid="invite-input"
        autoFocus
        value={code}
        onChange={(e) => {
          setCode(e.target.value.toUpperCase());
          if (error) setError("");
        }}
        placeholder="MLX-XXXXXXXX"
        className="mt-8 w-full max-w-xs rounded-xl border border-border bg-white px-4 py-3 text-center font-mono text-lg tracking-wider outline-none focus:border-accent"
      />
      <button type="submit" className={`${btnPrimary} mt-4`} disabled={checking || code.trim() === ""} data-testid="invite-submit">
        {checking ? tr("page.onboarding.invite.checking") : tr("common.continue")}
      </button>
      {error ? (
        <p className="mt-3 text-sm text-red-600" role="alert" data-testid="invite-error">
          {error}
        </p>
      ) : null}
      <button type="button" className={`${linkCls} mt-6`} onClick={onBack}>
        {"← " + tr("common.back")}
      </button>
    </form>
  );
}

const CONSENT_ITEMS = ["beta", "risk", "connections", "usage", "confidential"] as const;

function ConsentStep({ onDone }: { onDone: () => void }) {
  const tr = useT();
  const [checked, setChecked] = useState<boolean[]>(() => Array(6).fill(false));
  const toggle = (i: number) => setChecked((c) => c.map((v, j) => (j === i ? !v : v)));
  const all = checked.every(Boolean);
  const row = (i: number, content: React.ReactNode) => (
    <button
      key={i}
      type="button"
      role="checkbox"
      aria-checked={checked[i]}
      data-testid={`consent-row-${i}`}
      onClick={() => toggle(i)}
      className="flex w-full items-start gap-3 rounded-xl border border-border bg-white/80 px-4 py-3 text-left text-sm hover:border-muted-2"
    >
      <span
        className={`mt-0.5 flex h-4 w-4 shrink-0 items-center justify-center rounded border ${
          checked[i] ? "border-foreground bg-foreground text-white" : "border-muted-2 bg-white"
        }`}
      >
        {checked[i] ? <Check size={12} /> : null}
      </span>
      <span>{content}</span>
    </button>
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
          writeLs(STORAGE.betaTermsAccepted, BETA_TERMS_VERSION);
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

function AboutStep({ onDone }: { onDone: () => void }) {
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

function QuestionsStep({ startIndex, knownEmail, onDone }: { startIndex: number; knownEmail?: string; onDone: () => void }) {
  const tr = useT();
  const [index, setIndex] = useState(startIndex);
  const [answer, setAnswer] = useState("");
  const [answers, setAnswers] = useState<Record<string, string>>(() => (knownEmail ? { email: knownEmail } : ({} as Record<string, string>)));
  const [finishing, setFinishing] = useState(false);
  const finishingRef = useRef(false);
  const inputRef = useRef<HTMLInputElement>(null);

  const next = (id: string, value: string) => {
    setAnswers((a) => ({ ...a, [id]: value }));
    setAnswer("");
    setIndex((i) => i + 1);
  };

  const login = useCodeSignIn({
    inviteCode: () => readLs(STORAGE.pendingInviteCode)?.trim() || null,
    // The invite code is spent once any sign-in was stored, also through the second factor.
    onSignedIn: () => writeLs(STORAGE.pendingInviteCode, null),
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
    setUserId(addr);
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
    <div className={`flex flex-col transition-opacity duration-500 ${finishing ? "opacity-0" : "opacity-100"}`} data-testid="questions" data-question={q.id}>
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
                  placeholder={tr(isEmail ? "page.onboarding.question.placeholderEmail" : "page.onboarding.question.placeholderAnswer")}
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
                    {login.recovery ? tr("page.onboarding.login.totpUseApp") : tr("page.onboarding.login.totpUseRecovery")}
                  </button>
                )}
              </div>
            )}
          </>
        )}
        {error ? (
          <div className="mt-3 rounded-lg bg-red-50 px-3 py-2 text-sm text-red-700" role="alert" data-testid="question-error">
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

function SourceTiles({ onFinish }: { onFinish: () => void }) {
  const tr = useT();
  const [connected, setConnected] = useState<Set<string>>(new Set());
  const [pending, setPending] = useState<string | null>(null);
  const [error, setError] = useState("");
  const pendingTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  // One look at the accounts at a time: a hanging server holds one request, never a pile of them.
  const accountsPoll = usePoll(async (alive) => {
    const accounts = await listAccounts();
    if (alive()) setConnected(new Set(accounts.map((a: any) => a?.kind).filter(Boolean)));
  }, 1200);

  useEffect(() => {
    const onFocus = () => accountsPoll.now();
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onFocus);
    return () => {
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onFocus);
      if (pendingTimer.current) clearTimeout(pendingTimer.current);
    };
  }, [accountsPoll]);

  useEffect(() => {
    if (pending && connected.has(pending)) setPending(null);
  }, [connected, pending]);

  const connect = async (id: string) => {
    if (connected.has(id) || pending) return;
    setPending(id);
    setError("");
    if (pendingTimer.current) clearTimeout(pendingTimer.current);
    pendingTimer.current = setTimeout(() => setPending((p) => (p === id ? null : p)), 120_000);
    // An empty context first (not blocked as a pop-up); its opener is cleared at once.
    const popup = openBlankContext();
    const fail = (msg: string) => {
      closeContext(popup);
      setError(msg);
      setPending(null);
    };
    try {
      const r = await startConnect(id);
      if (r?.error || !r?.auth_url) {
        fail(r?.error || tr("page.onboarding.apps.oauthUrlFailed"));
        return;
      }
      await openAuthPage(r.auth_url, popup);
    } catch (e) {
      fail(errorMessage(e));
    }
  };

  const count = SOURCES.filter((s) => connected.has(s.id)).length;
  return (
    <div className="mt-8">
      <div className="grid grid-cols-2 gap-3">
        {SOURCES.map((s) => {
          const isOn = connected.has(s.id);
          return (
            <button
              key={s.id}
              type="button"
              data-testid={`tile-${s.id}`}
              onClick={() => void connect(s.id)}
              className="flex items-center gap-3 rounded-2xl border border-border bg-white/80 p-4 text-left hover:border-muted-2"
            >
              <img src={s.logo} alt="" className="h-8 w-8" />
              <span className="flex-1 text-sm font-medium">{s.name}</span>
              <span
                className={`flex h-6 w-6 items-center justify-center rounded-full ${isOn ? "bg-emerald-500 text-white" : "bg-surface-2 text-muted"}`}
              >
                {isOn ? <Check size={14} /> : pending === s.id ? <Loader2 size={14} className="animate-spin" /> : <Plus size={14} />}
              </span>
            </button>
          );
        })}
      </div>
      {error ? (
        <p className="mt-3 text-sm text-red-600" role="alert">
          {error}
        </p>
      ) : null}
      <button type="button" className={`${btnPrimary} mt-6`} disabled={count === 0} onClick={onFinish} data-testid="apps-finish">
        {count === 0 ? tr("page.onboarding.apps.connectAtLeastOne") : tr("page.onboarding.apps.doneConnected", { count })}
      </button>
    </div>
  );
}

async function notifyReady(title: string, body: string): Promise<void> {
  try {
    if (isDesktopApp) {
      let ok = await notificationService.isPermissionGranted();
      if (!ok) ok = (await notificationService.requestPermission()) === "granted";
      if (ok) await notificationService.notify({ title, body });
      return;
    }
    if (typeof Notification === "undefined") return;
    let perm = Notification.permission;
    if (perm === "default") perm = await Notification.requestPermission();
    if (perm === "granted") new Notification(title, { body });
  } catch {
    /* ignored */
  }
}

function WaitingStep({ email: knownEmail, onSubmit }: { email: string; onSubmit: (email: string) => void }) {
  const tr = useT();
  const fmt = useFmt();
  const email = knownEmail || readLs(STORAGE.userId) || "";
  const [syncs, setSyncs] = useState<any[]>([]);
  const [ingestRunning, setIngestRunning] = useState(false);
  const [pollFailed, setPollFailed] = useState(false);
  const [ready, setReady] = useState(false);
  const notified = useRef(false);

  // Each poll waits for its last answer before it asks again.
  usePoll(async (alive) => {
    const [sync, ingest] = await Promise.all([getSyncStatusAll().catch(() => null), getIngestStatus().catch(() => null)]);
    if (!alive()) return;
    // A failed poll keeps the rows of the last one that answered.
    if (sync && !sync.failed) setSyncs(activeSyncs(sync.active));
    if (ingest && !ingest.failed) setIngestRunning(Boolean(ingest.running));
    setPollFailed(!sync || !!sync.failed || !ingest || !!ingest.failed);
  }, 2000);
  usePoll(
    async (alive) => {
      const s = await getOnboardingStatus(email);
      if (alive() && s?.onboarding_state === "done") setReady(true);
    },
    3000,
    email,
  );

  useEffect(() => {
    if (!ready || notified.current) return;
    notified.current = true;
    void fetch(serverUrl + "/onboarding/notify-done", {
      method: "POST",
      headers: { Authorization: `Bearer ${serviceKey()}`, "X-User-Id": email, "Content-Type": "application/json" },
    }).catch(() => {});
    void notifyReady(tr("page.onboarding.wait.readyTitle"), tr("page.onboarding.wait.notifyBody"));
  }, [ready, email, tr]);

  return (
    <div className="flex flex-col animate-fade-in" data-testid="waiting" data-ready={ready ? "1" : "0"}>
      <h1 className="font-display text-3xl">{ready ? tr("page.onboarding.wait.readyTitle") : tr("page.onboarding.wait.preparingTitle")}</h1>
      <p className="mt-2 text-muted">
        {ready ? tr("page.onboarding.wait.doneMailPrefix") : tr("page.onboarding.wait.busyMailPrefix")} <strong className="text-foreground">{email}</strong>
        {ready ? tr("page.onboarding.wait.doneMailSuffix") : tr("page.onboarding.wait.busyMailSuffix")}
      </p>
      {ready ? (
        <button type="button" className={`${btnPrimary} mt-8 self-start`} onClick={() => email.trim() && onSubmit(email)} data-testid="waiting-start">
          {tr("page.onboarding.intro.getStarted")}
        </button>
      ) : (
        <>
          <div className="mt-8 flex flex-col gap-3">
            {syncs.length > 0 || ingestRunning ? (
              syncs.map((s) => <SyncRow key={s.account_id ?? s.kind} s={s} fmt={fmt} />)
            ) : (
              <div className="flex items-center gap-2 text-sm text-muted">
                <Loader2 size={14} className="animate-spin" />
                {tr("page.onboarding.wait.preparing")}
              </div>
            )}
            {pollFailed && (
              <p role="status" className="text-xs text-muted" data-testid="waiting-poll-failed">
                {tr("page.onboarding.wait.pollFailed")}
              </p>
            )}
          </div>
          <button
            type="button"
            className={`${linkCls} mt-8 self-start`}
            onClick={() => {
              clearSession();
              window.location.reload();
            }}
          >
            {tr("page.onboarding.wait.cancelSignOut")}
          </button>
        </>
      )}
    </div>
  );
}

function SyncRow({ s, fmt }: { s: any; fmt: ReturnType<typeof useFmt> }) {
  const tr = useT();
  const module = typeof s.current_module === "string" ? s.current_module : "";
  if (s.kind === "user_ingest") {
    const sep = module.indexOf(" · ");
    const label = sep >= 0 ? module.slice(0, sep) : tr("page.onboarding.wait.indexingLabel");
    const name = sep >= 0 ? module.slice(sep + 3) : module;
    const done = Number(s.items_done ?? 0);
    const est = s.items_total_estimate;
    const pct = typeof est === "number" && est > 0 ? Math.min(100, Math.round((done / est) * 100)) : null;
    return (
      <div className="rounded-xl border border-border bg-white/80 p-3">
        <div className="flex justify-between text-sm">
          <span className="font-medium">{label}</span>
          <span className="text-muted">
            {fmt.num(done)}
            {est !== undefined && est !== null ? ` / ${fmt.num(Number(est))}` : ""}
          </span>
        </div>
        <div className="mt-2 h-1.5 overflow-hidden rounded-full bg-surface-3">
          {pct !== null ? <div className="h-full rounded-full bg-accent" style={{ width: `${pct}%` }} /> : <div className="indeterminate-bar h-full rounded-full bg-accent" />}
        </div>
        <p className="mt-1 text-xs text-muted">{tr("page.onboarding.wait.indexing", { name })}</p>
      </div>
    );
  }
  const label = s.kind === "m365" ? "Microsoft 365" : String(s.kind ?? "");
  const count = ["messages_added", "files_added", "pages_added", "records_added"].reduce((n, k) => n + Number(s[k] ?? 0), 0);
  const mod = module.trim();
  return (
    <div className="rounded-xl border border-border bg-white/80 p-3">
      <div className="flex justify-between text-sm">
        <span className="font-medium">{label}</span>
        <span className="text-muted">{tr("page.onboarding.wait.collected", { count: fmt.num(count) })}</span>
      </div>
      <div className="mt-2 h-1.5 overflow-hidden rounded-full bg-surface-3">
        <div className="indeterminate-bar h-full rounded-full bg-accent" />
      </div>
      {mod ? <p className="mt-1 text-xs text-muted">{tr("page.onboarding.wait.loading", { name: mod })}</p> : null}
    </div>
  );
}
