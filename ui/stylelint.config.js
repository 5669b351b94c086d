// What the window's engine (Chromium 102, the "browserslist" of package.json) lacks in
// the stylesheets. color-mix() and text-wrap are refused by name: the compatibility
// data does not know them. A font list may start with a system font the engine does
// not know ("ui-monospace"): it only falls back to the next name.
export default {
  plugins: ["stylelint-no-unsupported-browser-features"],
  rules: {
    "plugin/no-unsupported-browser-features": [
      true,
      { severity: "error", ignorePartialSupport: true, ignore: ["extended-system-fonts"] },
    ],
    "function-disallowed-list": ["color-mix"],
    "property-disallowed-list": ["text-wrap"],
  },
};
