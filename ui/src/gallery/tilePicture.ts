import { useEffect, useState } from "react";
import { pictureWorker } from "../media/pictureWorker";

// A tile's thumbnail arrives as a data URL of the whole picture (a recording's poster is
// 1080p). Given to the tile's <img> as it is, the page parses the long URL, decodes the
// full-size picture and draws it scaled into the tile, which held the page for hundreds of
// milliseconds after a recording's stop. A worker decodes it at the tile's size instead
// and hands back a small picture; where no worker can (or it fails), the tile shows the
// data URL as before.

// Wide enough for the largest tile at twice its CSS size.
export const tilePictureWidth = 640;

const workerSource = `onmessage = async (event) => {
  const { id, url, width } = event.data;
  try {
    const blob = await (await fetch(url)).blob();
    const full = await createImageBitmap(blob);
    const scale = Math.min(1, width / full.width);
    const w = Math.max(1, Math.round(full.width * scale));
    const h = Math.max(1, Math.round(full.height * scale));
    const small = scale < 1 ? await createImageBitmap(full, { resizeWidth: w, resizeHeight: h, resizeQuality: "medium" }) : full;
    const canvas = new OffscreenCanvas(w, h);
    canvas.getContext("2d").drawImage(small, 0, 0);
    full.close();
    if (small !== full) small.close();
    const type = blob.type === "image/png" ? "image/png" : "image/jpeg";
    postMessage({ id, blob: await canvas.convertToBlob({ type, quality: 0.9 }) });
  } catch {
    postMessage({ id, blob: null });
  }
};`;

const tileDecoder = pictureWorker<Blob>(workerSource, (reply) => (reply.blob as Blob | null) ?? null);

// The picture at the tile's size, or null when it could not be made here.
function decodeForTile(url: string): Promise<Blob | null> {
  const worker = tileDecoder();
  return worker ? worker.request({ url, width: tilePictureWidth }) : Promise.resolve(null);
}

// What the tile's <img> shows for `url`: the small picture once the worker made it, the
// data URL itself where it cannot, nothing meanwhile.
export function useTilePicture(url: string | null): string | null {
  const [shown, setShown] = useState<{ from: string; src: string } | null>(null);
  useEffect(() => {
    if (!url || !url.startsWith("data:")) return undefined;
    let live = true;
    let made: string | null = null;
    void decodeForTile(url).then((blob) => {
      if (!live) return;
      made = blob ? URL.createObjectURL(blob) : null;
      setShown({ from: url, src: made ?? url });
    });
    return () => {
      live = false;
      if (!made) return;
      // A picture let go is never shown again: the next one for this URL is made afresh.
      const gone = made;
      URL.revokeObjectURL(gone);
      setShown((current) => (current?.src === gone ? null : current));
    };
  }, [url]);
  if (!url) return null;
  if (!url.startsWith("data:")) return url;
  return shown?.from === url ? shown.src : null;
}
