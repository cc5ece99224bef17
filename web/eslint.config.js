// Lint rules of the pages and their tests: ESLint's recommended rules, typescript-eslint's and the
// rules of React's hooks. The Node scripts (build helpers, fake servers, page tests) get Node's
// globals.
import js from "@eslint/js";
import { defineConfig, globalIgnores } from "eslint/config";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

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
      // Answers of the servers and of the native side arrive as JSON without a type; the code
      // that reads them field by field, checking each, takes them as `any`.
      "@typescript-eslint/no-explicit-any": "off",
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
    files: ["scripts/**", "tests/e2e/**", "tests/fake-servers/**", "*.config.*"],
    languageOptions: { globals: globals.node },
  },
);
