// The source of a worker that writes 1080p noise (I420, 30 fps) into the writable of a
// MediaStreamTrackGenerator posted to it, as a camera's frames arrive: nothing of the
// source runs on the page's thread. It stops once the track's writer is closed; a later
// message { paused: true } holds the frames (the picture stands still), { paused: false }
// goes on. The recording benches load it into the page as a Blob URL.
export const noiseWorkerSource = `let paused = false;
onmessage = (event) => {
  if (typeof event.data?.paused === "boolean") {
    paused = event.data.paused;
    return;
  }
  const writer = event.data.getWriter();
  const width = 1920;
  const height = 1080;
  const frames = [];
  for (let f = 0; f < 4; f += 1) {
    const bytes = new Uint8Array((width * height * 3) / 2);
    for (let i = 0; i < bytes.length; i += 65536) crypto.getRandomValues(bytes.subarray(i, Math.min(bytes.length, i + 65536)));
    frames.push(bytes);
  }
  let next = 0;
  const started = performance.now();
  const timer = setInterval(() => {
    if (paused) return;
    const timestamp = Math.round((performance.now() - started) * 1000);
    writer.write(new VideoFrame(frames[next++ % frames.length], { format: "I420", codedWidth: width, codedHeight: height, timestamp })).catch(() => clearInterval(timer));
  }, 33);
};`;
