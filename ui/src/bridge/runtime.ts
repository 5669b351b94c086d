// The page reaches the core only through the bridge object the desktop shell injects.
// Without it (an ordinary browser) every command is answered by a local fallback.

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export type BridgeUnlisten = () => Promise<void>;

export interface DesktopBridge {
  platform: string;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void): Promise<BridgeUnlisten>;
  window: {
    isFullscreen(): Promise<boolean>;
    setFullscreen(on: boolean): Promise<void>;
  };
}

declare global {
  // eslint-disable-next-line no-var
  var desktopBridge: DesktopBridge | undefined;
}

export function getDesktopBridge(): DesktopBridge | undefined {
  return typeof globalThis === "undefined" ? undefined : globalThis.desktopBridge;
}

export function isDesktopRuntime(): boolean {
  return typeof globalThis !== "undefined" && "desktopBridge" in globalThis && globalThis.desktopBridge != null;
}

// Absent values are left out, which the core reads like null for optional arguments.
function withoutAbsent(args: Record<string, unknown> | undefined): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  if (!args) return out;
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

declare global {
  // eslint-disable-next-line no-var
  var __tarnivellEarlyCalls: Record<string, Promise<unknown> | undefined> | undefined;
}

// A call the page sent before this script ran (index.html's start-up reads), by command
// and arguments; each is taken once, by the first call that asks the same. The arguments
// are written out only for a command that has one waiting: a recording's pieces and its
// stop carry megabytes, whose text would be made twice on the page's thread.
function takeEarlyCall(command: string, args: Record<string, unknown>): Promise<unknown> | undefined {
  const early = typeof globalThis === "undefined" ? undefined : globalThis.__tarnivellEarlyCalls;
  if (!early) return undefined;
  const prefix = `${command} `;
  if (!Object.keys(early).some((waiting) => waiting.startsWith(prefix))) return undefined;
  const key = `${command} ${JSON.stringify(args)}`;
  const answer = early[key];
  if (answer) delete early[key];
  return answer;
}

export function invokeCommand<T>(
  command: string,
  args: Record<string, unknown> | undefined,
  fallback: () => T | Promise<T>,
): Promise<T> {
  const bridge = getDesktopBridge();
  if (bridge) {
    const present = withoutAbsent(args);
    return (takeEarlyCall(command, present) ?? bridge.invoke(command, present)) as Promise<T>;
  }
  try {
    return Promise.resolve(fallback());
  } catch (error) {
    return Promise.reject(error);
  }
}
