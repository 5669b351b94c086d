import { create } from "zustand";
import type { AppError, Capabilities, PreviewHandle, SourceInfo, SourceSession } from "../bridge/types";
import type { PreviewState } from "./previewStore";
import { changes } from "./merge";

export interface SourceConnection {
  sourceId: string;
  session: SourceSession | null;
  capabilities: Capabilities | null;
  previewState: PreviewState;
  previewHandle: PreviewHandle | null;
  browserStream: MediaStream | null;
  lastError: AppError | null;
}

export function emptyConnection(sourceId: string): SourceConnection {
  return {
    sourceId,
    session: null,
    capabilities: null,
    previewState: "idle",
    previewHandle: null,
    browserStream: null,
    lastError: null,
  };
}

const builtInMarkers = ["facetime", "built-in", "builtin", "continuity", "iphone camera", "integrated"];

export function isBuiltInCamera(source: SourceInfo): boolean {
  const name = source.name.trim().toLowerCase();
  return builtInMarkers.some((marker) => name.includes(marker));
}

// An external camera (a microscope, an endoscope) wins over the built-in one.
export function pickPreferredSource(list: readonly SourceInfo[]): SourceInfo | null {
  const connected = list.filter((source) => source.connected);
  if (connected.length === 0) {
    return list[0] ?? null;
  }
  return (
    connected.find((source) => source.type === "uvc" && !isBuiltInCamera(source)) ??
    connected.find((source) => source.type === "uvc") ??
    connected[0]
  );
}

export interface SourceStore {
  sources: SourceInfo[];
  // A Map keeps the order in which the connections were created.
  connections: Map<string, SourceConnection>;
  currentSource: SourceInfo | null;
  currentSession: SourceSession | null;
  currentCapabilities: Capabilities | null;
  loading: boolean;
  // Sources whose capabilities are being read for the side panel.
  capabilityLoadIds: string[];
  lastError: AppError | null;
  setSources(list: SourceInfo[]): void;
  upsertSource(source: SourceInfo): void;
  removeSource(id: string): void;
  setCurrentSource(source: SourceInfo | null): void;
  setCurrentSession(session: SourceSession | null): void;
  setCurrentCapabilities(capabilities: Capabilities | null): void;
  setLoading(loading: boolean): void;
  setCapabilityLoading(id: string, loading: boolean): void;
  setLastError(error: AppError | null): void;
  upsertConnection(id: string, patch: Partial<SourceConnection>): void;
  removeConnection(id: string): void;
  // Sources whose camera has answered: a session that is still connecting (an RTSP
  // camera not yet seen), or whose camera stopped sending, does not count.
  connectedSourceIds(): string[];
  // Every source with a session, connecting or not: what the limit of four counts.
  sessionSourceIds(): string[];
}

function fromConnection(connection: SourceConnection | undefined) {
  return {
    currentSession: connection?.session ?? null,
    currentCapabilities: connection?.capabilities ?? null,
  };
}

export const useSourceStore = create<SourceStore>()((set, get) => ({
  sources: [],
  connections: new Map(),
  currentSource: null,
  currentSession: null,
  currentCapabilities: null,
  loading: false,
  capabilityLoadIds: [],
  lastError: null,

  setSources: (list) =>
    set((state) => {
      const listed = new Set(list.map((source) => source.id));
      const keptRtsp = state.sources.filter((source) => source.type === "rtsp" && !listed.has(source.id));
      const sources = [...list, ...keptRtsp];
      const current = state.currentSource;
      const currentSource =
        current && sources.some((source) => source.id === current.id) ? current : pickPreferredSource(sources);
      return { sources, currentSource };
    }),

  upsertSource: (source) =>
    set((state) => {
      const sources = [...state.sources.filter((item) => item.id !== source.id), source];
      const currentSource = state.currentSource?.id === source.id ? source : state.currentSource;
      return { sources, currentSource };
    }),

  removeSource: (id) =>
    set((state) => {
      const sources = state.sources.filter((item) => item.id !== id);
      const connections = new Map(state.connections);
      connections.delete(id);
      const currentSource = state.currentSource?.id === id ? pickPreferredSource(sources) : state.currentSource;
      return {
        sources,
        connections,
        currentSource,
        ...fromConnection(currentSource ? connections.get(currentSource.id) : undefined),
      };
    }),

  setCurrentSource: (source) =>
    set((state) => ({
      currentSource: source,
      ...fromConnection(source ? state.connections.get(source.id) : undefined),
    })),

  setCurrentSession: (currentSession) => set((s) => changes(s, { currentSession })),
  setCurrentCapabilities: (currentCapabilities) => set((s) => changes(s, { currentCapabilities })),
  setLoading: (loading) => set((s) => changes(s, { loading })),
  setCapabilityLoading: (id, loading) =>
    set((s) => {
      if (s.capabilityLoadIds.includes(id) === loading) return s;
      return {
        capabilityLoadIds: loading ? [...s.capabilityLoadIds, id] : s.capabilityLoadIds.filter((item) => item !== id),
      };
    }),
  setLastError: (lastError) => set((s) => changes(s, { lastError })),

  upsertConnection: (id, patch) =>
    set((state) => {
      const updated: SourceConnection = {
        ...(state.connections.get(id) ?? emptyConnection(id)),
        ...patch,
        sourceId: id,
      };
      const connections = new Map(state.connections);
      connections.set(id, updated);
      return state.currentSource?.id === id ? { connections, ...fromConnection(updated) } : { connections };
    }),

  removeConnection: (id) =>
    set((state) => {
      const isCurrent = state.currentSource?.id === id;
      if (!state.connections.has(id) && !isCurrent) return state;
      const connections = new Map(state.connections);
      connections.delete(id);
      return isCurrent
        ? { connections, currentSession: null, currentCapabilities: null }
        : { connections };
    }),

  connectedSourceIds: () => {
    const ids: string[] = [];
    for (const [id, connection] of get().connections) {
      const waiting = connection.previewState === "connecting" || connection.previewState === "disconnected";
      if (connection.session && !waiting) ids.push(id);
    }
    return ids;
  },

  sessionSourceIds: () => {
    const ids: string[] = [];
    for (const [id, connection] of get().connections) {
      if (connection.session) ids.push(id);
    }
    return ids;
  },
}));
