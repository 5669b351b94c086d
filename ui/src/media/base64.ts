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
