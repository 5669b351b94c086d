// Workers the page starts from their source text (the page is one bundle and serves no
// worker files): each is started once, at its first use, and answers its requests by id.
// They draw an ImageBitmap on an OffscreenCanvas; where the engine lacks any of that, or
// the worker failed, there is none and the caller does the work itself.

export type WorkerReply = { id: number } & Record<string, unknown>;

export interface PictureWorker<Answer> {
  // The worker's answer; null when it failed meanwhile (a request then would never be
  // answered, so it is not sent).
  request(message: Record<string, unknown>, transfer?: Transferable[]): Promise<Answer | null>;
}

function canRun(): boolean {
  return (
    typeof Worker !== "undefined" &&
    typeof OffscreenCanvas !== "undefined" &&
    typeof createImageBitmap === "function" &&
    typeof URL.createObjectURL === "function"
  );
}

// The worker of `source`, started at the first call; null from then on where it cannot
// run or once it failed.
export function pictureWorker<Answer>(
  source: string,
  answerOf: (reply: WorkerReply) => Answer | null,
): () => PictureWorker<Answer> | null {
  let current: PictureWorker<Answer> | null | undefined;

  function start(): PictureWorker<Answer> | null {
    if (!canRun()) return null;
    try {
      const url = URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
      const worker = new Worker(url);
      URL.revokeObjectURL(url);
      const waiting = new Map<number, (answer: Answer | null) => void>();
      let next = 1;
      let failed = false;
      const started: PictureWorker<Answer> = {
        request(message, transfer = []) {
          if (failed) return Promise.resolve(null);
          const id = next++;
          return new Promise((resolve) => {
            waiting.set(id, resolve);
            worker.postMessage({ id, ...message }, transfer);
          });
        },
      };
      worker.onmessage = (event: MessageEvent<WorkerReply>) => {
        const done = waiting.get(event.data.id);
        waiting.delete(event.data.id);
        done?.(answerOf(event.data));
      };
      worker.onerror = () => {
        failed = true;
        if (current === started) current = null;
        for (const done of waiting.values()) done(null);
        waiting.clear();
        worker.terminate();
      };
      return started;
    } catch {
      return null;
    }
  }

  return () => {
    if (current === undefined) current = start();
    return current;
  };
}
