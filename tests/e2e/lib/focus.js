// The keyboard focus's indicator in the real window: the focused control's outline, read
// from the engine's computed style, against the colours it is drawn over (the live
// picture's among them). Walking the
// page with Tab measures every control the keyboard reaches, whatever its kind.

// Measures, in the page, the indicator of the focused element (`textSelector` null) or
// the text colour of the element `textSelector` names, against what it is drawn over.
// Over the stage's live picture that is the picture itself where the pills and chips let
// it through: its pixels are read under the ring (or the text) where the engine lets the
// page read them, and where it does not (a picture from another origin) the worse of a
// white and a black picture is taken.
function measureInPage(textSelector) {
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
  const white = { r: 255, g: 255, b: 255, a: 1 };
  const black = { r: 0, g: 0, b: 0, a: 1 };
  // The live picture's colour at a point of the window: a colour, "outside" the picture
  // (over the letterbox), or null when it cannot be read.
  const canvas = document.createElement("canvas");
  canvas.width = 1;
  canvas.height = 1;
  const pictureAt = (picture, x, y) => {
    const box = picture.getBoundingClientRect();
    if (x < box.left || x >= box.right || y < box.top || y >= box.bottom) return "outside";
    const width = picture.videoWidth || picture.naturalWidth;
    const height = picture.videoHeight || picture.naturalHeight;
    if (!width || !height) return null;
    // The picture as object-fit lays it in its box (the fitted one is sized to its drawn
    // area), mirrored when the view is.
    const fit = getComputedStyle(picture).objectFit;
    const scale = (fit === "cover" ? Math.max : Math.min)(box.width / width, box.height / height);
    let px = x - box.left;
    if (picture.classList.contains("preview-live-image-mirrored")) px = box.width - px;
    const sx = Math.floor((px - (box.width - width * scale) / 2) / scale);
    const sy = Math.floor((y - box.top - (box.height - height * scale) / 2) / scale);
    if (sx < 0 || sy < 0 || sx >= width || sy >= height) return "outside";
    try {
      const context = canvas.getContext("2d", { willReadFrequently: true });
      context.clearRect(0, 0, 1, 1);
      context.drawImage(picture, sx, sy, 1, 1, 0, 0, 1, 1);
      const [r, g, b] = context.getImageData(0, 0, 1, 1).data;
      return { r, g, b, a: 1 };
    } catch {
      return null;
    }
  };
  // The colours an element's box may show at (x, y): its background and those of its
  // ancestors laid over each other, down to the first opaque one, the live picture, or
  // the page's own background.
  // Whether a point was read over the live picture.
  let overPicture = false;
  const backdrops = (element, x, y) => {
    // The stage draws its pills, chips and toolbars over the picture it holds, and the
    // picture over the backgrounds of the parts that hold it (the letterbox's black).
    const picture = element.closest(".preview-stage")?.querySelector(".preview-live-image:not(.preview-live-image-fallback)") ?? null;
    const layers = [];
    let base = null;
    for (let node = element; node; node = node.parentElement) {
      if (picture && node.contains(picture)) {
        const seen = pictureAt(picture, x, y);
        if (seen !== "outside") overPicture = true;
        if (seen === null) base = [white, black];
        else if (seen !== "outside") base = [seen];
        if (base) break;
      }
      const colour = parse(getComputedStyle(node).backgroundColor);
      if (colour && colour.a > 0) layers.push(colour);
      if (colour && colour.a >= 1) {
        base = [layers.pop()];
        break;
      }
    }
    base ??= [parse(getComputedStyle(document.documentElement).backgroundColor) ?? white];
    return base.map((bottom) => layers.reduceRight((result, layer) => over(layer, result), bottom));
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
  // The lowest contrast of `colour` over the backdrops at the points given.
  const lowest = (colour, element, points) => {
    let low = Infinity;
    for (const [x, y] of points) {
      for (const behind of backdrops(element, x, y)) {
        low = Math.min(low, ratio(colour.a < 1 ? over(colour, behind) : colour, behind));
      }
    }
    return Math.round(low * 100) / 100;
  };

  if (textSelector) {
    const element = document.querySelector(textSelector);
    if (!element) return null;
    const box = element.getBoundingClientRect();
    const points = [0.2, 0.5, 0.8].map((f) => [box.left + box.width * f, box.top + box.height / 2]);
    const colour = parse(getComputedStyle(element).color);
    return { contrast: lowest(colour, element, points), overPicture, note: getComputedStyle(element).color };
  }

  const focused = document.activeElement;
  if (!focused || focused === document.body) return null;
  // Where a control draws its ring elsewhere: the hidden input of a switch on the switch
  // drawn beside it, a slot on its stage.
  let indicator = focused;
  if (focused.matches(".toggle-input")) indicator = focused.nextElementSibling;
  else if (focused.matches(".workspace-slot")) indicator = focused.querySelector(".preview-stage");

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
  // inside, over the control's own background. It is read at the middle of each side.
  const box = indicator.getBoundingClientRect();
  const out = offset + width / 2;
  const points = [
    [box.left + box.width / 2, box.top - out],
    [box.left + box.width / 2, box.bottom + out],
    [box.left - out, box.top + box.height / 2],
    [box.right + out, box.top + box.height / 2],
  ];
  const contrast = lowest(ring, offset >= 0 ? (indicator.parentElement ?? indicator) : indicator, points);
  return { what, at, contrast, overPicture, note: `${width}px ${style.outlineColor}` };
}

export function focusedIndicator(page) {
  return page.evaluate(measureInPage, null);
}

// The contrast of the text of the element `selector` names over what it is drawn on
// (the live picture included), as { contrast, overPicture, note }, or null when there is
// none.
export function textContrast(page, selector) {
  return page.evaluate(measureInPage, selector);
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
