import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { RecordingPiece } from "../bridge/types";
import { watchVideoElements } from "../testing/mediaFixtures";
import { fakeStream } from "../testing/workspaceFixtures";
import {
  type BrowserRecorderOptions,
  handOverPieceBytes,
  handOverPiecesInFlight,
  pickRecorderMimeType,
  startBrowserRecorder,
} from "./recorder";

// jsdom has no recorder: this stand-in does what Chromium's cannot be made to do on
// demand (fail while stopping, never deliver data).

const videos = watchVideoElements();

class FakeRecorder extends EventTarget {
  static supported: string[] = [];
  static instances: FakeRecorder[] = [];
  static isTypeSupported(type: string) {
    return FakeRecorder.supported.includes(type);
  }
  state: "inactive" | "recording" = "inactive";
  mimeType: string;
  ondataavailable: ((event: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  onstart: (() => void) | null = null;
  onerror: (() => void) | null = null;
  stopCalls = 0;
  requestDataCalls = 0;
  // What a requestData() delivers; nothing by default, like an encoder not yet started.
  onRequestData: (() => void) | null = null;
  constructor(_stream: MediaStream, options?: { mimeType?: string }) {
    super();
    this.mimeType = options?.mimeType ?? "";
    FakeRecorder.instances.push(this);
  }
  start() {
    this.state = "recording";
  }
  stop() {
    this.stopCalls += 1;
    this.state = "inactive";
  }
  requestData() {
    this.requestDataCalls += 1;
    this.onRequestData?.();
  }
  deliver(bytes: number[]) {
    this.ondataavailable?.({ data: new Blob([new Uint8Array(bytes)]) });
  }
}

describe("recording", () => {
  let clock = 0;
  beforeEach(() => {
    FakeRecorder.supported = ["video/webm;codecs=vp8,opus", "video/webm"];
    FakeRecorder.instances = [];
    vi.stubGlobal("MediaRecorder", FakeRecorder);
    clock = 10_000;
    vi.spyOn(performance, "now").mockImplementation(() => clock);
  });
  afterEach(() => vi.unstubAllGlobals());

  // jsdom never renders a frame; failing the poster's element settles the poster at once.
  function startRecorder(options?: BrowserRecorderOptions) {
    const recorder = startBrowserRecorder(fakeStream().stream, options);
    videos[0].dispatchEvent(new Event("error"));
    return recorder;
  }

  it("picks the first supported type, else the recorder's own choice", () => {
    expect(pickRecorderMimeType()).toBe("video/webm;codecs=vp8,opus");
    FakeRecorder.supported = ["video/mp4", "video/webm"];
    expect(pickRecorderMimeType()).toBe("video/mp4");
    FakeRecorder.supported = [];
    expect(pickRecorderMimeType()).toBe("");
  });

  it("fails to start without a media recorder", () => {
    vi.stubGlobal("MediaRecorder", undefined);
    expect(() => startBrowserRecorder(fakeStream().stream)).toThrow(
      expect.objectContaining({
        code: "RECORDING_START_FAILED",
        message: "The current preview runtime does not support browser-side recording.",
      }),
    );
  });

  it.each([
    [400, 1],
    [1499, 1],
    [1500, 2],
    [2500, 3],
    [2600, 3],
    [0, 1],
  ])("a recording stopped after %d ms lasts %d s", async (elapsed, seconds) => {
    const recorder = startRecorder();
    const fake = FakeRecorder.instances[0];
    fake.deliver([1, 2, 3]);
    fake.deliver([]);
    clock += elapsed;
    const stopped = recorder.stop();
    // The recorder's flush after the stop request is not recorded time.
    clock += 900;
    fake.onstop?.();
    const capture = await stopped;
    expect(capture.durationSec).toBe(seconds);
    expect(capture.dataBase64).toBe("AQID");
    expect(capture.mimeType).toBe("video/webm;codecs=vp8,opus");
    // Without a poster frame the recording goes on without a poster.
    expect([capture.width, capture.height, capture.posterBase64]).toEqual([null, null, null]);
  });

  it("shares one result between repeated stops and stops the recorder once", async () => {
    const recorder = startRecorder();
    const fake = FakeRecorder.instances[0];
    fake.deliver([9]);
    clock += 2000;
    const first = recorder.stop();
    const second = recorder.stop();
    expect(second).toBe(first);
    fake.onstop?.();
    await first;
    expect(fake.stopCalls).toBe(1);
  });

  it("fails when the recorder fails while stopping", async () => {
    const recorder = startRecorder();
    const stopped = recorder.stop();
    const fake = FakeRecorder.instances[0];
    fake.deliver([1]);
    fake.onerror?.();
    fake.onstop?.();
    await expect(stopped).rejects.toEqual({
      code: "RECORDING_WRITE_FAILED",
      message: "The embedded recording surface reported a runtime failure while Tarnivell was capturing video.",
      retryable: true,
    });
  });

  // The encoder has something only from the given request on: soon, or 7 s after the
  // stop press, as with every core busy.
  it.each([3, 47])("asks a recorder without data for it before stopping, and stops once it came (request %d)", async (first) => {
    vi.useFakeTimers();
    const recorder = startRecorder();
    const fake = FakeRecorder.instances[0];
    let asked = 0;
    fake.onRequestData = () => {
      asked += 1;
      if (asked === first) fake.deliver([5, 6]);
    };
    await vi.advanceTimersByTimeAsync(2000);
    const stopped = recorder.stop();
    await vi.advanceTimersByTimeAsync(first * 150 + 500);
    expect(fake.requestDataCalls).toBe(first);
    expect(fake.stopCalls).toBe(1);
    // jsdom's FileReader runs on real timers.
    vi.useRealTimers();
    fake.onstop?.();
    await expect(stopped).resolves.toMatchObject({ dataBase64: "BQY=", durationSec: 2 });
  });

  // As an RTSP recording: a stop sooner than a second after the pictures began waits for
  // the second to pass, counted from the recorder's start event or its first data,
  // whichever came later. A stop two seconds in is not held.
  it.each([
    // stop at, start event at, first data at, then held for
    [100, 0, 0, 900],
    [500, 300, 0, 800],
    [700, 0, 400, 700],
    [999, 0, 0, 1],
    [1999, 0, 1500, 501],
    [2000, 0, 1500, 0],
  ])("holds a recording stopped at %d ms (start event %d ms, data %d ms) for %d ms", async (stopAt, startAt, dataAt, held) => {
    vi.useFakeTimers();
    const recorder = startRecorder();
    const fake = FakeRecorder.instances[0];
    // Fake timers move the page's clock too.
    const steps: [number, () => void][] = [
      [startAt, () => fake.onstart?.()],
      [dataAt, () => fake.deliver([4])],
    ];
    steps.sort((a, b) => a[0] - b[0]);
    let now = 0;
    for (const [at, step] of steps) {
      await vi.advanceTimersByTimeAsync(at - now);
      now = at;
      step();
    }
    await vi.advanceTimersByTimeAsync(stopAt - now);
    const stopped = recorder.stop();
    if (held > 0) {
      await vi.advanceTimersByTimeAsync(held - 1);
      expect(fake.stopCalls).toBe(0);
      await vi.advanceTimersByTimeAsync(1);
    }
    expect(fake.stopCalls).toBe(1);
    vi.useRealTimers();
    fake.onstop?.();
    await expect(stopped).resolves.toMatchObject({ dataBase64: "BA==" });
  });

  it("fails a recorder that never delivers anything, after a bounded wait", async () => {
    vi.useFakeTimers();
    const recorder = startRecorder();
    const fake = FakeRecorder.instances[0];
    const stopped = recorder.stop();
    const outcome = expect(stopped).rejects.toEqual({
      code: "RECORDING_WRITE_FAILED",
      message: "The recording session ended before any media data could be finalized.",
      retryable: true,
    });
    await vi.advanceTimersByTimeAsync(19_900);
    expect(fake.stopCalls).toBe(0);
    await vi.advanceTimersByTimeAsync(200);
    expect(fake.stopCalls).toBe(1);
    fake.onstop?.();
    await vi.advanceTimersByTimeAsync(100);
    await outcome;
    expect(fake.requestDataCalls).toBe(134);
  });

  it("takes a chunk that comes after the stop event", async () => {
    vi.useFakeTimers();
    const recorder = startRecorder();
    const fake = FakeRecorder.instances[0];
    // Already ended by itself (the camera went away) before any chunk was delivered.
    fake.state = "inactive";
    const stopped = recorder.stop();
    await vi.advanceTimersByTimeAsync(300);
    vi.useRealTimers();
    fake.deliver([1, 2, 3]);
    await expect(stopped).resolves.toMatchObject({ dataBase64: "AQID" });
    expect(fake.requestDataCalls).toBe(0);
  });

  it("counts the delivered bytes and reports the budget of held bytes once", () => {
    const reached = vi.fn();
    const recorder = startRecorder({ byteBudget: 5, onBudgetReached: reached });
    const fake = FakeRecorder.instances[0];
    fake.deliver([1, 2]);
    fake.deliver([]);
    expect([recorder.recordedBytes(), reached.mock.calls.length]).toEqual([2, 0]);
    fake.deliver([3, 4, 5]);
    expect([recorder.recordedBytes(), reached.mock.calls.length]).toEqual([5, 1]);
    fake.deliver([6]);
    expect([recorder.recordedBytes(), reached.mock.calls.length]).toEqual([6, 1]);
  });

  // Resolves each piece at once and notes what it got.
  function collectingSink() {
    const got: { offset: number; bytes: number[] }[] = [];
    const sink = async (piece: RecordingPiece, offset: number) => {
      const bytes = Array.from(atob(await piece.dataBase64), (c) => c.charCodeAt(0));
      expect(bytes).toHaveLength(piece.size);
      got.push({ offset, bytes });
    };
    return { got, sink };
  }
  // Only for what must not happen: a wait for something that does waits for it. The
  // hand-over reads each piece with jsdom's FileReader, which answers after two turns of
  // the event loop (setImmediate) and never by the clock: many more turns than any read
  // here takes let every read end, however busy the machine, where a fixed time can pass first.
  const settle = async () => {
    for (let turn = 0; turn < 50; turn += 1) await new Promise((resolve) => setImmediate(resolve));
  };

  it("hands delivered data over in order while recording, and the stop carries only the rest", async () => {
    const recorder = startRecorder();
    const fake = FakeRecorder.instances[0];
    fake.deliver([1, 2, 3]);
    const { got, sink } = collectingSink();
    recorder.handOver(sink);
    fake.deliver([4, 5]);
    await vi.waitFor(() =>
      expect(got).toEqual([
        { offset: 0, bytes: [1, 2, 3] },
        { offset: 3, bytes: [4, 5] },
      ]),
      { timeout: 10000 },
    );
    expect([recorder.recordedBytes(), recorder.heldBytes()]).toEqual([5, 0]);
    const stopped = recorder.stop();
    // The recorder's last chunk, delivered by its stop, is handed over too.
    fake.deliver([6]);
    fake.onstop?.();
    await expect(stopped).resolves.toMatchObject({ dataBase64: "", mimeType: "video/webm;codecs=vp8,opus" });
    expect(got.at(-1)).toEqual({ offset: 5, bytes: [6] });
    // After the stop nothing more is handed over.
    recorder.handOver(sink);
    fake.deliver([7]);
    await settle();
    expect(got).toHaveLength(3);
  });

  it("cuts a large chunk into pieces of the hand-over size, each with its own bytes", async () => {
    const recorder = startRecorder();
    const fake = FakeRecorder.instances[0];
    const pieces: { offset: number; size: number; base64: string }[] = [];
    recorder.handOver(async (piece, offset) => {
      pieces.push({ offset, size: piece.size, base64: await piece.dataBase64 });
    });
    // Past one read of the data (four pieces), so the pieces come from two reads.
    const data = new Uint8Array(handOverPieceBytes * 5 + 5).map((_, i) => (i * 7 + (i >> 12)) & 0xff);
    fake.ondataavailable?.({ data: new Blob([data]) });
    await vi.waitFor(() => expect(pieces).toHaveLength(6), { timeout: 10000 });
    expect(pieces.map((p) => [p.offset, p.size])).toEqual([
      ...[0, 1, 2, 3, 4].map((i) => [handOverPieceBytes * i, handOverPieceBytes]),
      [handOverPieceBytes * 5, 5],
    ]);
    for (const piece of pieces) {
      expect(Buffer.from(piece.base64, "base64").equals(Buffer.from(data.subarray(piece.offset, piece.offset + piece.size)))).toBe(true);
    }
    expect(recorder.heldBytes()).toBe(0);
  });

  // A recorder whose hand-over takes the first piece and refuses the second.
  function refusingTheSecondPiece() {
    const recorder = startRecorder();
    const fake = FakeRecorder.instances[0];
    const sent = { calls: 0 };
    recorder.handOver(async () => {
      sent.calls += 1;
      if (sent.calls === 2) throw new Error("No space left on device");
    });
    return { recorder, fake, sent };
  }

  it("keeps everything from a refused piece on, and the stop carries it all", async () => {
    const { recorder, fake, sent } = refusingTheSecondPiece();
    fake.deliver([1, 2]);
    fake.deliver([3]);
    await vi.waitFor(() => expect(console.info).toHaveBeenCalledWith(expect.stringContaining("hand-over stopped at 2 bytes")), {
      timeout: 10000,
    });
    // A piece is sent as it is delivered: none is sent after the refusal.
    fake.deliver([4]);
    expect(sent.calls).toBe(2);
    expect(recorder.heldBytes()).toBe(2);
    const stopped = recorder.stop();
    fake.onstop?.();
    await expect(stopped).resolves.toMatchObject({ dataBase64: "AwQ=" });
  });

  it("keeps the rest of a chunk the core took only part of for the stop", async () => {
    const { recorder, fake } = refusingTheSecondPiece();
    fake.ondataavailable?.({ data: new Blob([new Uint8Array(handOverPieceBytes), new Uint8Array([7, 8, 9])]) });
    await vi.waitFor(() => expect(recorder.heldBytes()).toBe(3));
    const stopped = recorder.stop();
    fake.onstop?.();
    await expect(stopped).resolves.toMatchObject({ dataBase64: "BwgJ" });
  });

  it("keeps a few pieces on their way at once, and a stop waits for every answer", async () => {
    const recorder = startRecorder();
    const fake = FakeRecorder.instances[0];
    // Like the core: pieces are written as they arrive, in order; only the answers wait.
    let took = 0;
    let full = false;
    // From the disk's filling on, every piece is answered as it comes.
    let answerAtOnce = false;
    const waiting: { offset: number; answer: () => void }[] = [];
    recorder.handOver(
      (piece, offset) =>
        new Promise<void>((resolve, reject) => {
          const ok = !full && offset === took;
          if (ok) took += piece.size;
          const answer = () => (ok ? resolve() : reject(new Error("No space left on device")));
          waiting.push({ offset, answer });
          if (answerAtOnce) answer();
        }),
    );
    // Two chunks more than may be on their way, then the stop's last one.
    const chunks = handOverPiecesInFlight + 2;
    const offsets = (count: number) => Array.from({ length: count }, (_, i) => i * 2);
    for (let i = 0; i < chunks; i += 1) fake.deliver([i, i]);
    expect(waiting.map((w) => w.offset)).toEqual(offsets(handOverPiecesInFlight));
    const stopped = recorder.stop();
    fake.deliver([9]);
    fake.onstop?.();
    // An answer that comes first for a later piece is taken only after the earlier one.
    waiting[1].answer();
    await settle();
    expect(recorder.heldBytes()).toBe(chunks * 2 + 1);
    waiting[0].answer();
    await vi.waitFor(() => expect(recorder.heldBytes()).toBe(chunks * 2 - 3), { timeout: 10000 });
    // The disk fills: the last piece is refused and travels with the stop.
    full = true;
    answerAtOnce = true;
    for (const piece of waiting.slice(2)) piece.answer();
    const captured = await stopped;
    expect(waiting.map((w) => w.offset)).toEqual(offsets(chunks + 1));
    expect(recorder.heldBytes()).toBe(1);
    expect(captured.dataBase64).toBe("CQ==");
  });

  it("finishes at once when the recorder already stopped", async () => {
    const recorder = startRecorder();
    const fake = FakeRecorder.instances[0];
    fake.deliver([7, 7]);
    fake.state = "inactive";
    await expect(recorder.stop()).resolves.toMatchObject({ dataBase64: "Bwc=" });
    expect(fake.stopCalls).toBe(0);
    expect(recorder.mimeType).toBe("video/webm;codecs=vp8,opus");
  });
});
