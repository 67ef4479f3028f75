import js from "@eslint/js";
import importPlugin from "eslint-plugin-import";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

// Page subsystems: each imports the shell's kit and the shared schemas, never another page.
const PAGES = ["capture", "song-requests", "now-playing"];

const boundaries = (target, from, message) => ({
  files: [`${target}/**/*.{ts,tsx}`],
  rules: {
    "import/no-restricted-paths": ["error", { zones: [{ target: `./${target}`, from: from.map((f) => `./${f}`), message }] }],
  },
});

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  {
    files: ["**/*.{ts,tsx}"],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    plugins: { "react-hooks": reactHooks, import: importPlugin },
    settings: { "import/resolver": { node: { extensions: [".ts", ".tsx", ".js"] } } },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "warn",
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_", ignoreRestSiblings: true }],
      "prefer-const": ["error", { destructuring: "all" }],
    },
  },
  // Page tests drive Chromium, not React: their use* helpers are no hooks.
  { files: ["tests/**/*.ts"], rules: { "react-hooks/rules-of-hooks": "off" } },
  ...PAGES.map((page) => boundaries(page, PAGES.filter((p) => p !== page), "A page imports the shell's kit, never another page.")),
  // The route table is where the shell puts the pages together; the rest of the kit knows none.
  { ...boundaries("shell", PAGES, "The shell's kit never imports a page."), ignores: ["shell/routes.tsx"] },
  boundaries("schemas", [...PAGES, "shell"], "The schemas are shared with the service double and import no page code."),
);
