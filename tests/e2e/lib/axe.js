// axe-core in the real window: its script is evaluated in the page (over the DevTools
// protocol, so the page's content policy does not apply) and run on the whole document.
import fs from "node:fs";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const axeSource = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

// The rules run: WCAG 2.0 to 2.2 at levels A and AA, and axe's best practices (the
// landmarks and the headings among them).
export const AXE_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa", "best-practice"];

// The violations of one run over the document or the part `selector` names, each as
// { id, impact, help, targets }.
export async function axeViolations(page, selector = null) {
  // Colours are read once the transitions (fades, hover and active states) have ended.
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity),
  );
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(axeSource);
  return page.evaluate(async ([part, tags]) => {
    const result = await window.axe.run(part ?? document, { resultTypes: ["violations"], runOnly: { type: "tag", values: tags } });
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      help: v.help,
      targets: v.nodes.map((n) => `${n.target.join(" ")}${n.failureSummary ? ` (${n.failureSummary.split("\n").slice(1).join("; ").trim()})` : ""}`),
    }));
  }, [selector, AXE_TAGS]);
}

export const blocking = (violations) => violations.filter((v) => v.impact === "serious" || v.impact === "critical");

// One line per violation, for a failure message or the test's notes.
export function describeViolations(violations) {
  return violations.map((v) => `${v.impact} ${v.id}: ${v.help}\n    ${v.targets.slice(0, 6).join("\n    ")}`).join("\n");
}
