// What the window's engine (Chromium 102, the "browserslist" of package.json) lacks is
// refused here: web APIs by their compatibility data, language built-ins newer than it
// by name and type. Besides that only the rules of hooks; no style rules.
import compat from "eslint-plugin-compat";
import esX from "eslint-plugin-es-x";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

const newerThanTheEngine = {
  // ES2023's copying array methods came with Chromium 110; findLast (97) and the
  // rest of ES2023 are older than the engine.
  ...esX.configs["flat/no-change-array-by-copy"].rules,
  ...esX.configs["flat/no-new-in-es2024"].rules,
  ...esX.configs["flat/no-new-in-es2025"].rules,
  ...esX.configs["flat/no-new-in-esnext"].rules,
};

export default [
  { ignores: ["**/node_modules/**"] },
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: {
      parser: tseslint.parser,
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    linterOptions: { reportUnusedDisableDirectives: "off" },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
  {
    // What reaches the window; the tests run in Node.
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/**/*.test.{ts,tsx}", "src/testing/**"],
    plugins: { compat, "es-x": esX },
    settings: { polyfills: [] },
    rules: {
      "compat/compat": "error",
      ...newerThanTheEngine,
    },
  },
];
