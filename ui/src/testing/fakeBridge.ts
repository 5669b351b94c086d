import type { BridgeEvent, DesktopBridge } from "../bridge/runtime";

export interface InvokeCall {
  command: string;
  args: Record<string, unknown> | undefined;
}

type Responder = (args: Record<string, unknown> | undefined) => unknown;

// A stand-in for the shell's bridge object that records calls and lets a test push events.
export interface FakeBridge extends DesktopBridge {
  calls: InvokeCall[];
  listeners: Map<string, Set<(event: BridgeEvent) => void>>;
  unlistened: string[];
  emit(event: string, payload: unknown): void;
  respond(command: string, responder: Responder): void;
}

export function installFakeBridge(responders: Record<string, Responder> = {}): FakeBridge {
  const table = new Map(Object.entries(responders));
  const bridge: FakeBridge = {
    platform: "linux",
    calls: [],
    listeners: new Map(),
    unlistened: [],
    invoke(command, args) {
      bridge.calls.push({ command, args });
      const responder = table.get(command);
      if (!responder) return Promise.reject(`Command ${command} not found`);
      try {
        return Promise.resolve(responder(args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    async listen(event, handler) {
      let set = bridge.listeners.get(event);
      if (!set) bridge.listeners.set(event, (set = new Set()));
      set.add(handler);
      return async () => {
        set.delete(handler);
        bridge.unlistened.push(event);
      };
    },
    window: {
      isFullscreen: async () => false,
      setFullscreen: async () => undefined,
    },
    emit(event, payload) {
      for (const handler of bridge.listeners.get(event) ?? []) handler({ event, payload });
    },
    respond(command, responder) {
      table.set(command, responder);
    },
  };
  globalThis.desktopBridge = bridge;
  return bridge;
}

export function removeFakeBridge(): void {
  delete (globalThis as { desktopBridge?: DesktopBridge }).desktopBridge;
}
