// Lint rules of the pages and their tests: ESLint's recommended rules, typescript-eslint's and the
// rules of React's hooks. The Node scripts (build helpers, fake servers, page tests) get Node's
// globals.
import { readdirSync } from "node:fs";
import js from "@eslint/js";
import { defineConfig, globalIgnores } from "eslint/config";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

// The shared rooms of the pages: they import each other and packages, never a feature. Every
// other folder of src/ is a feature (or a page or the app frame that puts features together), read
// from the tree so a new feature folder is kept out of the shared rooms without listing it here.
const SHARED_ROOMS = ["shell", "lib", "i18n", "toast", "styles"];
const ABOVE_SHARED = readdirSync(new URL("./src", import.meta.url), { withFileTypes: true })
  .filter((entry) => entry.isDirectory() && !SHARED_ROOMS.includes(entry.name))
  .map((entry) => entry.name);
/** A relative import that climbs into one of the folders above the shared rooms ("/" written as
 * \x2F: the selector syntax of no-restricted-syntax ends a pattern at a plain slash). */
const INTO_FEATURE = `^(\\.\\.\\x2F)+(${ABOVE_SHARED.join("|")})(\\x2F|$)`;
const FEATURE_IMPORT_MESSAGE =
  "The shared rooms (shell, lib, i18n, toast, styles) import no feature: move the code a shared room needs down into it, or let the feature pass it in.";

export default defineConfig(
  globalIgnores(["out/", "test-results/", "playwright-report/", "public/"]),
  // A disable comment that no longer hides anything fails too.
  { linterOptions: { reportUnusedDisableDirectives: "error" } },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    rules: {
      // A leading "_" marks what is left unused on purpose; so does a rest sibling that drops a
      // property from a copy ({ node: _node, ...rest }).
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", ignoreRestSiblings: true },
      ],
    },
  },
  {
    // The rules of hooks and complete effect dependencies. The plugin's further rules describe
    // what the React Compiler needs, and the pages are not built with it.
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
  { languageOptions: { globals: globals.browser } },
  {
    files: SHARED_ROOMS.map((room) => `src/${room}/**`),
    rules: {
      "no-restricted-imports": ["error", { patterns: [{ regex: INTO_FEATURE, message: FEATURE_IMPORT_MESSAGE }] }],
      // import("…") is not an import declaration; the same rule for it.
      "no-restricted-syntax": [
        "error",
        { selector: `ImportExpression > Literal[value=/${INTO_FEATURE}/]`, message: FEATURE_IMPORT_MESSAGE },
      ],
    },
  },
  {
    files: ["scripts/**", "tests/e2e/**", "tests/fake-servers/**", "*.config.*"],
    languageOptions: { globals: globals.node },
  },
);
