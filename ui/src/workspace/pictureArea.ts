import { useEffect, useState } from "react";

export interface Size {
  width: number;
  height: number;
}

// Where a picture shown with `object-fit: contain` draws inside its box: its own
// proportions, as large as the box allows. Null while either size is unknown.
export function containedSize(box: Size, picture: Size): Size | null {
  if (!(box.width > 0 && box.height > 0 && picture.width > 0 && picture.height > 0)) return null;
  const scale = Math.min(box.width / picture.width, box.height / picture.height);
  return { width: picture.width * scale, height: picture.height * scale };
}

type Picture = HTMLImageElement | HTMLVideoElement;

const pictureSize = (element: Picture): Size =>
  element instanceof HTMLVideoElement
    ? { width: element.videoWidth, height: element.videoHeight }
    : { width: element.naturalWidth, height: element.naturalHeight };

// The size a fitted live picture's element takes: its drawn area, not the letterboxed
// box. Without a GPU each new frame is filtered and composited over the element's whole
// box, so the bars around the picture cost as much as the picture. Null (the whole box)
// when off, or until the picture's and the box's sizes are known.
export function useDrawnArea(element: Picture | null, on: boolean): Size | null {
  const [area, setArea] = useState<Size | null>(null);
  useEffect(() => {
    const box = element?.parentElement;
    if (!on || !element || !box) {
      setArea(null);
      return;
    }
    const update = () => {
      const next = containedSize({ width: box.clientWidth, height: box.clientHeight }, pictureSize(element));
      setArea((prev) => (prev && next && prev.width === next.width && prev.height === next.height ? prev : next));
    };
    update();
    const observer = new ResizeObserver(update);
    observer.observe(box);
    // A relay's picture or a camera's track can change its size while it plays.
    const events = ["load", "loadedmetadata", "resize"];
    for (const name of events) element.addEventListener(name, update);
    return () => {
      observer.disconnect();
      for (const name of events) element.removeEventListener(name, update);
    };
  }, [element, on]);
  return area;
}
