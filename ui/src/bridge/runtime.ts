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

export function invokeCommand<T>(
  command: string,
  args: Record<string, unknown> | undefined,
  fallback: () => T | Promise<T>,
): Promise<T> {
  const bridge = getDesktopBridge();
  if (bridge) {
    return bridge.invoke(command, withoutAbsent(args)) as Promise<T>;
  }
  try {
    return Promise.resolve(fallback());
  } catch (error) {
    return Promise.reject(error);
  }
}
