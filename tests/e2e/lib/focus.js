// The keyboard focus's indicator in the real window: the focused control's outline, read
// from the engine's computed style, against the colour it is drawn over. Walking the
// page with Tab measures every control the keyboard reaches, whatever its kind.

// Measures the indicator of the focused element. Runs in the page.
function measureFocused() {
  const focused = document.activeElement;
  if (!focused || focused === document.body) return null;
  // Where a control draws its ring elsewhere: the hidden input of a switch on the switch
  // drawn beside it, a slot on its stage.
  let indicator = focused;
  if (focused.matches(".toggle-input")) indicator = focused.nextElementSibling;
  else if (focused.matches(".workspace-slot")) indicator = focused.querySelector(".preview-stage");

  const parse = (text) => {
    const m = text.match(/rgba?\(([^)]+)\)/);
    if (!m) return null;
    const [r, g, b, a = 1] = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    return { r, g, b, a };
  };
  const over = (top, bottom) => ({
    r: top.r * top.a + bottom.r * (1 - top.a),
    g: top.g * top.a + bottom.g * (1 - top.a),
    b: top.b * top.a + bottom.b * (1 - top.a),
    a: 1,
  });
  // The colour an element's box shows: its background and those of its ancestors laid
  // over each other, up to the first opaque one (the page's own when none is).
  const backdrop = (element) => {
    const layers = [];
    for (let node = element; node; node = node.parentElement) {
      const colour = parse(getComputedStyle(node).backgroundColor);
      if (colour && colour.a > 0) layers.push(colour);
      if (colour && colour.a >= 1) break;
    }
    let result = parse(getComputedStyle(document.documentElement).backgroundColor) ?? { r: 255, g: 255, b: 255, a: 1 };
    for (const layer of layers.reverse()) result = over(layer, result);
    return result;
  };
  const luminance = ({ r, g, b }) => {
    const [R, G, B] = [r, g, b].map((v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * R + 0.7152 * G + 0.0722 * B;
  };
  const ratio = (x, y) => {
    const [a, b] = [luminance(x), luminance(y)].sort((p, q) => q - p);
    return (a + 0.05) / (b + 0.05);
  };

  const style = getComputedStyle(indicator);
  const width = parseFloat(style.outlineWidth) || 0;
  const offset = parseFloat(style.outlineOffset) || 0;
  const name =
    focused.getAttribute("aria-label") ||
    focused.getAttribute("title") ||
    focused.id ||
    (focused.textContent ?? "").trim().slice(0, 30);
  const what = `${focused.tagName.toLowerCase()}${focused.getAttribute("role") ? `[role=${focused.getAttribute("role")}]` : ""}${
    focused.className && typeof focused.className === "string" ? `.${focused.className.trim().split(/\s+/)[0]}` : ""
  } "${name}"`;
  // Which element it is, where several read alike (the sidebar's switches).
  const at = [...document.querySelectorAll("*")].indexOf(focused);
  if (style.outlineStyle === "none" || width < 1) return { what, at, contrast: 0, note: "no outline" };
  const ring = parse(style.outlineColor);
  // Drawn outside the box, the ring is seen over what surrounds the control; drawn
  // inside, over the control's own background.
  const behind = offset >= 0 ? backdrop(indicator.parentElement ?? indicator) : backdrop(indicator);
  const colour = ring.a < 1 ? over(ring, behind) : ring;
  return { what, at, contrast: Math.round(ratio(colour, behind) * 100) / 100, note: `${width}px ${style.outlineColor}` };
}

export function focusedIndicator(page) {
  return page.evaluate(measureFocused);
}

// Presses Tab until the focus comes back to where it started (or `maxStops` presses),
// measuring each stop. Returns the stops whose indicator is below 3:1, and how many
// distinct controls were reached.
export async function tabSweep(page, maxStops = 80) {
  const weak = [];
  const seen = new Set();
  let first = null;
  for (let i = 0; i < maxStops; i += 1) {
    await page.keyboard.press("Tab");
    const stop = await focusedIndicator(page);
    if (!stop) continue;
    if (first === stop.at && i > 0) break;
    first ??= stop.at;
    if (seen.has(stop.at)) continue;
    seen.add(stop.at);
    if (stop.contrast < 3) weak.push(`${stop.what}: ${stop.contrast}:1 (${stop.note})`);
  }
  return { weak, reached: seen.size };
}
