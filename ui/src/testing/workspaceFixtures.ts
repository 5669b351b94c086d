import { vi } from "vitest";
import type { Capabilities, PreviewHandle, RtspHistoryEntry, SourceInfo } from "../bridge/types";
import { installFakeBridge, type FakeBridge } from "./fakeBridge";

// A core as the workspace controller meets it: every command it sends answered the
// way the real one answers, each answer replaceable by a test.

export function uvcSource(id: string, name: string, connected = true): SourceInfo {
  return { id, type: "uvc", name, connected, supportsPreview: true, supportsSnapshot: true, supportsRecording: true };
}

export function rtspSource(id: string, name: string): SourceInfo {
  return { id, type: "rtsp", name, connected: true, supportsPreview: true, supportsSnapshot: true, supportsRecording: true };
}

export const benchCapabilities: Capabilities = {
  resolutions: ["1280x720", "640x480"],
  fpsOptions: [30, 15],
  streamProfiles: [
    { resolution: "640x480", fpsOptions: [30] },
    { resolution: "1280x720", fpsOptions: [15, 30] },
  ],
  originalPreviewResolution: null,
  originalPreviewFps: null,
  canMirror: true,
  adjustableParams: [],
};

export function firstFrameHandle(sessionId: string): PreviewHandle {
  return { sessionId, transport: "first-frame", firstFrameDataUrl: "data:image/jpeg;base64,/9j/AA==", streamUrl: null };
}

export function mjpegHandle(sessionId: string): PreviewHandle {
  return { sessionId, transport: "mjpeg-stream", firstFrameDataUrl: null, streamUrl: `http://127.0.0.1:5000/rtsp-preview-${sessionId}.mjpeg` };
}

export interface FakeCore extends FakeBridge {
  history: RtspHistoryEntry[];
  listed: SourceInfo[];
  sent(command: string): Record<string, unknown>[];
  commands(): string[];
  events(name: string): Record<string, string>[];
}

export function installFakeCore(listed: SourceInfo[] = []): FakeCore {
  let opened = 0;
  const core = installFakeBridge() as FakeCore;
  core.history = [];
  core.listed = listed;
  const table: Record<string, (args: Record<string, unknown> | undefined) => unknown> = {
    debug_log: () => null,
    track_analytics_event: () => null,
    list_sources: () => core.listed,
    list_rtsp_history: () => core.history,
    list_recent_media: () => [],
    open_uvc_source: (args) => ({ sessionId: `uvc-${++opened}`, sourceId: args?.sourceId, sourceType: "uvc" }),
    open_rtsp_source: (args) => ({ sessionId: `rtsp-${++opened}`, sourceId: args?.sourceId, sourceType: "rtsp" }),
    get_source_capabilities: () => benchCapabilities,
    get_source_capabilities_for_source: () => benchCapabilities,
    start_preview: (args) => {
      const sessionId = String(args?.sessionId);
      return sessionId.startsWith("rtsp") ? mjpegHandle(sessionId) : firstFrameHandle(sessionId);
    },
    stop_preview: () => null,
    capture_preview_frame: (args) => firstFrameHandle(String(args?.sessionId)),
    close_source: () => null,
    upsert_rtsp_history: (args) => {
      const entry = args?.entry as RtspHistoryEntry;
      core.history = [entry, ...core.history.filter((item) => item.sourceId !== entry.sourceId)];
      return core.history;
    },
    remove_rtsp_history: (args) => {
      core.history = core.history.filter((item) => item.sourceId !== args?.sourceId);
      return core.history;
    },
    take_snapshot: (args) => ({ path: "/m/Bench Scope/1.jpg", format: (args?.options as { format?: string })?.format ?? "jpg", savedAt: "1", thumbnailPath: null }),
    start_recording: (args) => ({ recordingId: `recording-${++opened}`, sessionId: args?.sessionId }),
    stop_recording: () => ({ path: "/m/Bench Scope/1.webm", durationSec: 4, finalized: true }),
    "recording:append": (args) => Number(args?.offset) + atob(String(args?.dataBase64)).length,
    set_mirror: () => null,
    set_preview_mode: () => null,
  };
  for (const [command, responder] of Object.entries(table)) core.respond(command, responder);
  core.sent = (command) => core.calls.filter((call) => call.command === command).map((call) => call.args ?? {});
  core.commands = () => core.calls.map((call) => call.command).filter((c) => c !== "debug_log" && c !== "track_analytics_event");
  core.events = (name) =>
    core
      .sent("track_analytics_event")
      .filter((args) => args.eventName === name)
      .map((args) => (args.properties ?? {}) as Record<string, string>);
  core.window.isFullscreen = vi.fn(async () => false);
  core.window.setFullscreen = vi.fn(async () => undefined);
  return core;
}

// Lets every answer and reaction that is already due run (no timers involved).
export async function settle(rounds = 30): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
}

export function logLines(core: FakeBridge, scope: string): string[] {
  return core.calls
    .filter((call) => call.command === "debug_log" && call.args?.scope === scope)
    .map((call) => String(call.args?.message));
}

// A stream of one video track whose end a test can cause.
export function fakeStream(settings: MediaTrackSettings = { width: 1280, height: 720, frameRate: 30 }) {
  const track = new EventTarget() as EventTarget & { stop: () => void; getSettings: () => MediaTrackSettings; kind: string };
  track.stop = vi.fn();
  track.getSettings = () => settings;
  track.kind = "video";
  const stream = {
    getVideoTracks: () => [track],
    getTracks: () => [track],
  } as unknown as MediaStream;
  return { stream, track, end: () => track.dispatchEvent(new Event("ended")) };
}

export interface ManualClock {
  now(): number;
  setTimeout(action: () => void, ms: number): ReturnType<typeof setTimeout>;
  clearTimeout(id: ReturnType<typeof setTimeout>): void;
  setInterval(action: () => void, ms: number): ReturnType<typeof setTimeout>;
  clearInterval(id: ReturnType<typeof setTimeout>): void;
  // Moves time on, running every timer that falls due and what its work awaits.
  advance(ms: number): Promise<void>;
  pending(): number;
}

export function manualClock(start = 1_700_000_000_000): ManualClock {
  let now = start;
  let nextId = 1;
  const timers = new Map<number, { at: number; action: () => void; every: number | null }>();
  const add = (action: () => void, ms: number, every: number | null) => {
    const id = nextId++;
    timers.set(id, { at: now + Math.max(0, ms), action, every });
    return id as unknown as ReturnType<typeof setTimeout>;
  };
  const remove = (id: ReturnType<typeof setTimeout>) => void timers.delete(id as unknown as number);
  return {
    now: () => now,
    setTimeout: (action, ms) => add(action, ms, null),
    clearTimeout: remove,
    setInterval: (action, ms) => add(action, ms, ms),
    clearInterval: remove,
    pending: () => timers.size,
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        const [id, timer] = due;
        now = Math.max(now, timer.at);
        if (timer.every === null) timers.delete(id);
        else timer.at += timer.every;
        timer.action();
        await settle();
      }
      now = end;
      await settle();
    },
  };
}
