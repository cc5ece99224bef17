import type { TextKey } from "../i18n/dictionary";

export interface Question {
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
  {
    id: "tools",
    key: "page.onboarding.question.tools",
    suggestions: { plain: ["Outlook", "Teams", "Excel", "Notion", "Slack", "Linear"] },
  },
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
