const sliceSize = 32768;

// Standard Base64 (RFC 4648, with padding) of bytes already in hand.
export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let offset = 0; offset < bytes.length; offset += sliceSize) {
    const slice = bytes.subarray(offset, offset + sliceSize);
    binary += String.fromCharCode.apply(null, slice as unknown as number[]);
  }
  return btoa(binary);
}

const marker = ";base64,";

// The engine encodes a blob itself: no byte passes through script, so a recording of
// hundreds of megabytes costs one string of its Base64 size and no more. The data
// URL's media type may hold commas ("video/webm;codecs=vp8,opus"): the data starts
// after ";base64,".
export function blobToBase64(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = typeof reader.result === "string" ? reader.result : "";
      const at = url.indexOf(marker);
      if (at >= 0) resolve(url.slice(at + marker.length));
      else if (blob.size === 0) resolve("");
      else reject(new Error("The media data could not be encoded as Base64."));
    };
    reader.onerror = () => reject(reader.error ?? new Error("The media data could not be read for encoding."));
    reader.readAsDataURL(blob);
  });
}

// Encoding a stretch of a blob on the page's thread holds it for about 20 ms a megabyte
// (the engine's read and its Base64 both run there), and cutting a blob waits for the
// engine's I/O thread: a worker does both for the recording's hand-over and sends each
// piece's text on its own, so the page takes them one short task at a time. Where no
// worker can run (or one failed), the page does it.
const workerSource = `onmessage = (event) => {
  const { id, blob, at, size, pieceBytes } = event.data;
  let text = null;
  try {
    const part = at === 0 && size === blob.size ? blob : blob.slice(at, at + size);
    const url = new FileReaderSync().readAsDataURL(part);
    const start = url.indexOf(${JSON.stringify(marker)});
    if (start >= 0) text = url.slice(start + ${marker.length});
    else if (part.size === 0) text = "";
  } catch {
    // text stays null: the page is told this stretch could not be encoded
  }
  const step = (pieceBytes / 3) * 4;
  const count = Math.max(1, Math.ceil(size / pieceBytes));
  for (let i = 0; i < count; i += 1) {
    postMessage({ id: id + i, base64: text === null ? null : text.slice(i * step, (i + 1) * step) });
  }
};`;

interface Waiting {
  resolve: (text: string) => void;
  reject: (error: Error) => void;
}
interface Encoder {
  worker: Worker;
  waiting: Map<number, Waiting>;
  next: number;
}
let encoder: Encoder | null | undefined;

function startEncoder(): Encoder | null {
  if (typeof Worker === "undefined" || typeof URL.createObjectURL !== "function") return null;
  try {
    const url = URL.createObjectURL(new Blob([workerSource], { type: "text/javascript" }));
    const worker = new Worker(url);
    URL.revokeObjectURL(url);
    const started: Encoder = { worker, waiting: new Map(), next: 1 };
    worker.onmessage = (event: MessageEvent<{ id: number; base64: string | null }>) => {
      const call = started.waiting.get(event.data.id);
      if (!call) return;
      started.waiting.delete(event.data.id);
      if (typeof event.data.base64 === "string") call.resolve(event.data.base64);
      else call.reject(new Error("The media data could not be encoded as Base64."));
    };
    worker.onerror = () => {
      // From here the page encodes; what was on its way is refused, which ends the
      // hand-over and leaves that data to the stop.
      if (encoder === started) encoder = null;
      for (const call of started.waiting.values()) call.reject(new Error("The media data could not be read for encoding."));
      started.waiting.clear();
      worker.terminate();
    };
    return started;
  } catch {
    return null;
  }
}

// The Base64 of `size` bytes of a blob from `at` on, cut into pieces of `pieceBytes` (a
// multiple of 3) in order, each on its way on its own.
export function blobPiecesToBase64(blob: Blob, at: number, size: number, pieceBytes: number): Promise<string>[] {
  const count = Math.max(1, Math.ceil(size / pieceBytes));
  if (encoder === undefined) encoder = startEncoder();
  const running = encoder;
  if (!running) {
    const whole = blobToBase64(at === 0 && size === blob.size ? blob : blob.slice(at, at + size));
    const step = (pieceBytes / 3) * 4;
    return Array.from({ length: count }, (_, i) => whole.then((text) => text.slice(i * step, (i + 1) * step)));
  }
  const id = running.next;
  running.next += count;
  const pieces = Array.from(
    { length: count },
    (_, i) => new Promise<string>((resolve, reject) => running.waiting.set(id + i, { resolve, reject })),
  );
  running.worker.postMessage({ id, blob, at, size, pieceBytes });
  return pieces;
}
