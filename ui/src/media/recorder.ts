import { describeFailure, isPlatformError, makeAppError } from "../bridge/appError";
import type { BrowserRecordingCapture, RecordingPiece } from "../bridge/types";
import { blobPiecesToBase64, blobToBase64 } from "./base64";
import { logBrowserPreview } from "./shared";
import { capturePosterFrame, type PosterFrame } from "./snapshotEncoding";

// A stream recorded by the page's MediaRecorder, its data handed to the core in pieces
// while recording and the rest with the stop.

// Takes a piece of the recording that starts `offset` bytes into it; settles once the
// core holds it, rejects when it does not.
export type RecordingDataSink = (piece: RecordingPiece, offset: number) => Promise<void>;

export interface BrowserRecorder {
  mimeType: string;
  // Bytes the recorder has delivered so far.
  recordedBytes(): number;
  // Delivered bytes the page still holds (not handed over yet).
  heldBytes(): number;
  // From now on the delivered data goes to the sink while recording, one piece at a time,
  // so the stop carries only what is left. A failed hand-over ends it: from there the
  // page keeps the data and the stop carries it all.
  handOver(sink: RecordingDataSink): void;
  stop(): Promise<BrowserRecordingCapture>;
}

export interface BrowserRecorderOptions {
  // Once the bytes the page holds reach this many, onBudgetReached runs (once).
  byteBudget?: number;
  onBudgetReached?: () => void;
}

// The recorder delivers its data this often: what it holds at the stop is at most this
// much of the recording, so the stop has little left to hand over.
const recorderTimeSliceMs = 250;
// The largest piece handed over in one call, a multiple of 3 so that the Base64 of a
// stretch of pieces cuts into the pieces' own. Its Base64 is written into a bridge message
// on the page's thread (a few milliseconds a megabyte for each pass over it): a small
// piece keeps each hold well within a frame.
export const handOverPieceBytes = 3 * 174762;
// Data is read and encoded this many pieces at a time: each read and each cut of a blob
// waits for the engine's I/O thread, so fewer, larger reads cost less.
const piecesPerRead = 4;
// Pieces on their way at once: the core writes them in the order sent. Two reads' worth,
// so the next read is encoded while the last one's pieces are sent and answered.
export const handOverPiecesInFlight = 2 * piecesPerRead;
// A recorder stopped very early may not have encoded anything yet: it is asked for
// its data in these steps, for at most this long, before the stop is let fail. A stop
// before the first data loses the frames still in the encoder, and with every core busy
// the first data comes 2 to 7 s after the start: the bound is for a recorder that will
// never deliver, well beyond what a slow machine takes.
const emptyStopPollMs = 150;
const emptyStopWaitMs = 20_000;
// A recording keeps at least this much, as an RTSP one does: a stop sooner is held
// until then, so that the file holds a second of pictures, not the few frames the
// encoder had at the press. The pictures begin no later than the first data (on a busy
// machine the camera's first frames come late, and a second since the start held 0.8 s),
// so the second is counted from there; only for a stop within twice that of the start,
// where the recording may be short, so a longer one still ends at its press.
export const minimumRecordingMs = 1000;

export const recorderMimeTypes = [
  "video/mp4;codecs=h264,aac",
  "video/mp4",
  "video/webm;codecs=vp9,opus",
  "video/webm;codecs=vp8,opus",
  "video/webm",
];

export function pickRecorderMimeType(): string {
  if (typeof MediaRecorder === "undefined") {
    throw makeAppError("RECORDING_START_FAILED", "The current preview runtime does not support browser-side recording.");
  }
  return recorderMimeTypes.find((type) => MediaRecorder.isTypeSupported(type)) ?? "";
}

function delay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export function startBrowserRecorder(stream: MediaStream, options: BrowserRecorderOptions = {}): BrowserRecorder {
  const chosen = pickRecorderMimeType();
  const startedAt = performance.now();
  const recorder = chosen ? new MediaRecorder(stream, { mimeType: chosen }) : new MediaRecorder(stream);
  // The delivered chunks the core has not taken yet, in order; the first starts at
  // handedBytes, firstTaken bytes into it (chunks are never cut: a piece starts a whole
  // number of pieces into its chunk).
  const chunks: Blob[] = [];
  let firstTaken = 0;
  let bytes = 0;
  let handedBytes = 0;
  // handedBytes and what is on its way to the core.
  let sentBytes = 0;
  let inFlight = 0;
  // Settles when every piece sent so far has been answered; answers are taken in the order
  // the pieces were sent.
  let answers: Promise<void> = Promise.resolve();
  let sink: RecordingDataSink | null = null;
  let budgetReported = false;
  let dataArrived: (() => void) | null = null;
  let firstDataAt: number | null = null;
  const heldBytes = () => bytes - handedBytes;
  // The stretch of a chunk read last, and its pieces' Base64 on its way.
  let read: { chunk: Blob; at: number; size: number; pieces: Promise<string>[] } | null = null;

  // The next piece from `from` bytes past what the core took, within one chunk.
  const pieceAt = (from: number): RecordingPiece | null => {
    let at = from + firstTaken;
    let chunk: Blob | undefined;
    for (const each of chunks) {
      if (at < each.size) {
        chunk = each;
        break;
      }
      at -= each.size;
    }
    if (!chunk) return null;
    if (!read || read.chunk !== chunk || at < read.at || at >= read.at + read.size) {
      const size = Math.min(chunk.size - at, handOverPieceBytes * piecesPerRead);
      const pieces = blobPiecesToBase64(chunk, at, size, handOverPieceBytes);
      // A piece given up before it was sent is nobody's failure.
      for (const piece of pieces) piece.catch(() => undefined);
      read = { chunk, at, size, pieces };
    }
    const size = Math.min(handOverPieceBytes, read.at + read.size - at);
    return { size, dataBase64: read.pieces[(at - read.at) / handOverPieceBytes] };
  };
  const taken = (size: number) => {
    handedBytes += size;
    firstTaken += size;
    while (chunks.length > 0 && firstTaken >= chunks[0].size) {
      firstTaken -= chunks[0].size;
      if (read?.chunk === chunks[0]) read = null;
      chunks.shift();
    }
  };

  const pump = () => {
    while (sink && inFlight < handOverPiecesInFlight) {
      const piece = pieceAt(sentBytes - handedBytes);
      if (!piece) return;
      const to = sink;
      const offset = sentBytes;
      sentBytes += piece.size;
      inFlight += 1;
      const answer = to(piece, offset).then(
        () => null,
        (error: unknown) => error ?? new Error("refused"),
      );
      answers = answers.then(async () => {
        const refused = await answer;
        inFlight -= 1;
        if (refused === null) {
          taken(piece.size);
        } else if (sink === to) {
          // The core did not take it (nor, since it writes in order, any piece after it):
          // the page keeps everything from here for the stop.
          sink = null;
          read = null;
          logBrowserPreview(
            "recording",
            `hand-over stopped at ${handedBytes} bytes: ${describeFailure(refused) ?? String(refused)}`,
          );
        }
        if (!sink && inFlight === 0) sentBytes = handedBytes;
        pump();
      });
    }
  };

  recorder.ondataavailable = (event: BlobEvent) => {
    if (!event.data || event.data.size <= 0) return;
    chunks.push(event.data);
    if (bytes === 0) firstDataAt = performance.now();
    bytes += event.data.size;
    dataArrived?.();
    pump();
    const budget = options.byteBudget;
    if (!budgetReported && budget !== undefined && budget > 0 && heldBytes() >= budget) {
      budgetReported = true;
      try {
        options.onBudgetReached?.();
      } catch {
        // the recorder keeps its data whatever the listener does
      }
    }
  };
  // Recording begins at the recorder's start event, which may come a moment after start().
  let recordingSince = startedAt;
  recorder.onstart = () => {
    recordingSince = Math.max(recordingSince, performance.now());
  };
  recorder.start(recorderTimeSliceMs);
  const poster = capturePosterFrame(stream);
  const recorderType = () => recorder.mimeType || chosen || "video/webm";

  const nextData = (ms: number) =>
    Promise.race([
      new Promise<void>((resolve) => {
        dataArrived = resolve;
      }),
      delay(ms),
    ]).finally(() => {
      dataArrived = null;
    });

  // A recorder that has delivered nothing yet is asked for its data, in rounds that
  // one stop shares, so the whole wait stays bounded.
  let waitRounds = Math.ceil(emptyStopWaitMs / emptyStopPollMs);
  const awaitFirstData = async () => {
    while (bytes === 0 && waitRounds > 0) {
      waitRounds -= 1;
      if (recorder.state === "recording") {
        try {
          recorder.requestData();
        } catch {
          // an engine that refuses the request is simply waited for
        }
      }
      await nextData(emptyStopPollMs);
    }
  };

  const finish = async (stoppedAt: number): Promise<BrowserRecordingCapture> => {
    if (bytes === 0) await awaitFirstData();
    // What the core has not taken yet goes the same way, piece by piece, so the page stays
    // responsive and no text of the whole size is made; only what the core refuses (and
    // the whole recording where nothing takes it) travels with the stop.
    for (;;) {
      pump();
      if (inFlight === 0) break;
      await answers;
    }
    sink = null;
    if (bytes === 0) {
      throw makeAppError("RECORDING_WRITE_FAILED", "The recording session ended before any media data could be finalized.");
    }
    const held = firstTaken > 0 ? [chunks[0].slice(firstTaken), ...chunks.slice(1)] : chunks;
    const blob = new Blob(held, { type: recorderType() });
    let dataBase64: string;
    let frame: PosterFrame;
    try {
      [dataBase64, frame] = await Promise.all([blobToBase64(blob), poster]);
    } catch (error) {
      throw makeAppError(
        "RECORDING_WRITE_FAILED",
        isPlatformError(error) ? error.message : "The finalized recording blob could not be serialized for file export.",
      );
    }
    return {
      dataBase64,
      mimeType: blob.type || recorderType(),
      // Whole seconds, halves up, never below 1; measured up to the moment the stop was
      // asked for, so the recorder's flush and the encoding do not count as recorded time.
      durationSec: Math.max(1, Math.round((stoppedAt - startedAt) / 1000)),
      width: frame.width,
      height: frame.height,
      posterBase64: frame.posterBase64,
    };
  };

  let stopping: Promise<BrowserRecordingCapture> | null = null;
  const stop = () => {
    if (stopping) return stopping;
    const stoppedAt = performance.now();
    stopping = new Promise<BrowserRecordingCapture>((resolve, reject) => {
      let done = false;
      let ended = recorder.state === "inactive";
      let askedToStop = false;
      const complete = () => {
        if (done) return;
        done = true;
        finish(stoppedAt).then(resolve, reject);
      };
      recorder.onerror = () => {
        if (done) return;
        done = true;
        reject(
          makeAppError(
            "RECORDING_WRITE_FAILED",
            "The embedded recording surface reported a runtime failure while Tarnivell was capturing video.",
          ),
        );
      };
      recorder.onstop = () => {
        ended = true;
        if (askedToStop) complete();
      };
      const stopNow = () => {
        askedToStop = true;
        if (ended) complete();
        else recorder.stop();
      };
      // A very short recording is held to its minimum length, and may hold no data
      // yet: ask for it before stopping.
      const mayBeShort = stoppedAt - recordingSince < 2 * minimumRecordingMs;
      const holdShort = async () => {
        const since = Math.max(recordingSince, firstDataAt ?? recordingSince);
        const short = minimumRecordingMs - (performance.now() - since);
        if (short > 0) await delay(short);
      };
      if (!ended && (mayBeShort || bytes === 0)) {
        void (async () => {
          if (bytes === 0) await awaitFirstData();
          if (mayBeShort) await holdShort();
        })().then(stopNow);
      } else {
        stopNow();
      }
    });
    return stopping;
  };

  const handOver = (next: RecordingDataSink) => {
    if (stopping) return;
    sink = next;
    pump();
  };

  return { mimeType: recorderType(), recordedBytes: () => bytes, heldBytes, handOver, stop };
}
