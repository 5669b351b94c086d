import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { pictureWorker, type WorkerReply } from "./pictureWorker";

// jsdom has no workers, canvases off screen or bitmaps: this stand-in worker keeps what
// it was sent and answers when the test says so.
class FakeWorker {
  static made: FakeWorker[] = [];
  onmessage: ((event: MessageEvent<WorkerReply>) => void) | null = null;
  onerror: (() => void) | null = null;
  posted: Record<string, unknown>[] = [];
  terminated = false;
  constructor(readonly url: string) {
    FakeWorker.made.push(this);
  }
  postMessage(message: Record<string, unknown>): void {
    this.posted.push(message);
  }
  terminate(): void {
    this.terminated = true;
  }
  reply(data: WorkerReply): void {
    this.onmessage?.({ data } as MessageEvent<WorkerReply>);
  }
}

const doubled = (reply: WorkerReply) => (typeof reply.n === "number" ? reply.n * 2 : null);

describe("pictureWorker", () => {
  const { createObjectURL, revokeObjectURL } = URL;
  beforeEach(() => {
    FakeWorker.made = [];
    vi.stubGlobal("Worker", FakeWorker);
    vi.stubGlobal("OffscreenCanvas", class {});
    vi.stubGlobal("createImageBitmap", () => Promise.resolve({}));
    URL.createObjectURL = vi.fn(() => "blob:worker");
    URL.revokeObjectURL = vi.fn();
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    URL.createObjectURL = createObjectURL;
    URL.revokeObjectURL = revokeObjectURL;
  });

  it("starts one worker at the first use and routes each answer to its request", async () => {
    const get = pictureWorker("onmessage = () => {}", doubled);
    expect(FakeWorker.made).toHaveLength(0);
    const first = get()!.request({ n: 1 });
    const second = get()!.request({ n: 2 });
    expect(FakeWorker.made).toHaveLength(1);
    const [worker] = FakeWorker.made;
    expect(worker.posted).toEqual([
      { id: 1, n: 1 },
      { id: 2, n: 2 },
    ]);
    worker.reply({ id: 2, n: 20 });
    worker.reply({ id: 1, n: "not a number" });
    await expect(second).resolves.toBe(40);
    await expect(first).resolves.toBeNull();
  });

  it("answers null for what a failed worker held, and there is none after it", async () => {
    const get = pictureWorker("onmessage = () => {}", doubled);
    const running = get()!;
    const held = running.request({ n: 1 });
    const [worker] = FakeWorker.made;
    worker.onerror?.();
    await expect(held).resolves.toBeNull();
    expect(worker.terminated).toBe(true);
    // A request that still reaches the failed one is not sent where nothing answers.
    await expect(running.request({ n: 2 })).resolves.toBeNull();
    expect(worker.posted).toHaveLength(1);
    expect(get()).toBeNull();
    expect(FakeWorker.made).toHaveLength(1);
  });

  it.each(["Worker", "OffscreenCanvas", "createImageBitmap"])("is none where the engine has no %s", (missing) => {
    vi.stubGlobal(missing, undefined);
    expect(pictureWorker("", doubled)()).toBeNull();
    expect(FakeWorker.made).toHaveLength(0);
  });
});
