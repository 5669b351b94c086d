import type {
  RtspHistoryEntry,
  SourceInfo,
  SourceType,
  WorkspacePreset,
  WorkspacePresetSourceProfile,
} from "../bridge/types";
import { splitRtspCredentials } from "../dialogs/rtspCredentials";
import type { OutputProfile } from "../media/preview";
import { presetSchemaVersion } from "../stores/constants";

// Workspace presets: what a preset captures of the workspace, how it is laid out
// again, and the export file. A preset never holds a password.

export const slotCount = 4;
export const maxPresetImportBytes = 1024 * 1024;
export const unsupportedPresetPayload = "unsupported_preset_payload";

export interface WorkspacePresetExport {
  schemaVersion: number;
  exportedAt: string;
  presets: WorkspacePreset[];
}

// What of the workspace a preset is built from.
export interface WorkspaceCapture {
  slotSourceIds: readonly (string | null | undefined)[];
  layoutMode: number;
  activeSlotIndex: number;
  mirrorEnabled: boolean;
  sourcePickerList: readonly SourceInfo[];
  storeSources: readonly SourceInfo[];
  savedSources: readonly RtspHistoryEntry[];
  outputProfiles: Readonly<Record<string, OutputProfile>>;
  currentSourceId: string | null;
  selectedResolution: string;
  selectedFps: number | "" | null;
}

// Four slots: trimmed ids, empty ones and later repeats of an id as none.
export function normalizeSlotSourceIds(ids: unknown): (string | null)[] {
  const list = Array.isArray(ids) ? ids.slice(0, slotCount) : [];
  const seen = new Set<string>();
  const out: (string | null)[] = [];
  for (let i = 0; i < slotCount; i += 1) {
    const value = list[i];
    const id = typeof value === "string" ? value.trim() : "";
    if (id === "" || seen.has(id)) {
      out.push(null);
    } else {
      seen.add(id);
      out.push(id);
    }
  }
  return out;
}

function nonEmpty(text: string | null | undefined): string | null {
  return typeof text === "string" && text !== "" ? text : null;
}

// An address as a preset keeps it: without user name or password, and the user name
// that was written into it, for when the history entry has none of its own.
export function presetRtspAddress(url: string): { url: string; username: string | null } {
  const split = splitRtspCredentials(url, { username: "", password: "" });
  return { url: split.url, username: nonEmpty(split.auth?.username) };
}

export function collectSourceProfiles(capture: WorkspaceCapture): WorkspacePresetSourceProfile[] {
  const profiles: WorkspacePresetSourceProfile[] = [];
  for (const sourceId of normalizeSlotSourceIds(capture.slotSourceIds)) {
    if (sourceId === null) continue;
    const source =
      capture.sourcePickerList.find((item) => item.id === sourceId) ??
      capture.storeSources.find((item) => item.id === sourceId) ??
      null;
    const entry = capture.savedSources.find((item) => item.sourceId === sourceId) ?? null;
    const sourceType: SourceType = source?.type ?? (entry ? "rtsp" : "uvc");
    const isCurrent = capture.currentSourceId === sourceId;
    const profile = capture.outputProfiles[sourceId];
    let resolution = nonEmpty(profile?.resolution);
    if (resolution === null && !profile && isCurrent) resolution = nonEmpty(capture.selectedResolution);
    let fps: number | null = null;
    if (profile) {
      fps = typeof profile.fps === "number" ? profile.fps : null;
    } else if (isCurrent && typeof capture.selectedFps === "number") {
      fps = capture.selectedFps;
    }
    let rtspUrl: string | null = null;
    let rtspAuthUsername: string | null = null;
    if (sourceType === "rtsp" && entry) {
      const address = presetRtspAddress(entry.url);
      rtspUrl = address.url;
      rtspAuthUsername = nonEmpty(entry.auth?.username) ?? address.username;
    }
    profiles.push({
      sourceId,
      sourceType,
      displayName: source?.name ?? entry?.displayName ?? sourceId,
      resolution,
      fps,
      rtspUrl,
      rtspAuthUsername,
    });
  }
  return profiles;
}

export function buildWorkspacePreset(
  capture: WorkspaceCapture,
  identity: { id: string; name: string; createdAt: string },
  now: Date,
): WorkspacePreset {
  return {
    id: identity.id,
    name: identity.name,
    layoutMode: capture.layoutMode,
    activeSlotIndex: capture.activeSlotIndex,
    slotSourceIds: normalizeSlotSourceIds(capture.slotSourceIds),
    mirrorEnabled: capture.mirrorEnabled,
    sourceProfiles: collectSourceProfiles(capture),
    createdAt: identity.createdAt,
    updatedAt: now.toISOString(),
  };
}

function clampInt(value: unknown, min: number, max: number): number {
  const n = typeof value === "number" && Number.isFinite(value) ? Math.trunc(value) : min;
  return Math.min(max, Math.max(min, n));
}

// How a preset lays the workspace out: layout 1 to 4, the active slot among the visible ones.
export function presetLayout(preset: Pick<WorkspacePreset, "layoutMode" | "activeSlotIndex" | "slotSourceIds">) {
  const layoutMode = clampInt(preset.layoutMode, 1, slotCount) as 1 | 2 | 3 | 4;
  return {
    layoutMode,
    slotSourceIds: normalizeSlotSourceIds(preset.slotSourceIds),
    activeSlotIndex: clampInt(preset.activeSlotIndex, 0, layoutMode - 1),
  };
}

// The history entry a preset's RTSP profile stands for: the one with its id, else the one
// with its address (the stream was saved again under another id since the preset was made).
export function presetHistoryEntry(
  profile: Pick<WorkspacePresetSourceProfile, "sourceId" | "rtspUrl">,
  history: readonly RtspHistoryEntry[],
): RtspHistoryEntry | null {
  const byId = history.find((entry) => entry.sourceId === profile.sourceId);
  if (byId) return byId;
  if (!profile.rtspUrl) return null;
  const url = presetRtspAddress(profile.rtspUrl).url;
  return history.find((entry) => presetRtspAddress(entry.url).url === url) ?? null;
}

// A preset's source ids as the workspace knows them now: an RTSP profile whose address is
// saved under another id takes that id, in its profile and in its slot.
export function presetWithHistoryIds(
  profiles: readonly WorkspacePresetSourceProfile[],
  slotSourceIds: readonly (string | null)[],
  history: readonly RtspHistoryEntry[],
): { profiles: WorkspacePresetSourceProfile[]; slotSourceIds: (string | null)[] } {
  const renamed = new Map<string, string>();
  for (const profile of profiles) {
    if (profile.sourceType !== "rtsp") continue;
    const entry = presetHistoryEntry(profile, history);
    if (entry && entry.sourceId !== profile.sourceId) renamed.set(profile.sourceId, entry.sourceId);
  }
  const rename = (id: string) => renamed.get(id) ?? id;
  return {
    profiles: profiles.map((profile) => ({ ...profile, sourceId: rename(profile.sourceId) })),
    slotSourceIds: normalizeSlotSourceIds(slotSourceIds.map((id) => (id === null ? null : rename(id)))),
  };
}

// What applying a preset could not connect, by name in slot order: the active slot's
// source when its connect did not open a session, a local camera of another slot that
// is not attached, and a stream of another slot that the history does not hold.
export interface PresetOutcome {
  slotSourceIds: readonly (string | null)[];
  profiles: readonly WorkspacePresetSourceProfile[];
  listedCameraIds: ReadonlySet<string>;
  history: readonly RtspHistoryEntry[];
  activeSourceId: string | null;
  activeConnected: boolean;
}

export function unconnectedPresetSources(outcome: PresetOutcome): string[] {
  const names: string[] = [];
  for (const id of outcome.slotSourceIds) {
    if (id === null) continue;
    const profile = outcome.profiles.find((item) => item.sourceId === id);
    const entry = outcome.history.find((item) => item.sourceId === id) ?? null;
    let missing: boolean;
    if (id === outcome.activeSourceId) missing = !outcome.activeConnected;
    else if ((profile?.sourceType ?? (entry ? "rtsp" : "uvc")) === "rtsp") missing = entry === null;
    else missing = !outcome.listedCameraIds.has(id);
    if (missing) names.push(profile?.displayName || entry?.displayName || id);
  }
  return names;
}

// A profile's address without credentials; the user name written into it moves to
// rtspAuthUsername when that is empty. Anything that is not a profile stays as it is.
function profileWithoutCredentials(profile: unknown): unknown {
  if (typeof profile !== "object" || profile === null || Array.isArray(profile)) return profile;
  const record = profile as Record<string, unknown>;
  if (typeof record.rtspUrl !== "string") return profile;
  const address = presetRtspAddress(record.rtspUrl);
  if (address.url === record.rtspUrl) return profile;
  const username = typeof record.rtspAuthUsername === "string" ? nonEmpty(record.rtspAuthUsername) : null;
  return { ...record, rtspUrl: address.url, rtspAuthUsername: username ?? address.username };
}

export function presetWithoutCredentials<T>(preset: T): T {
  if (typeof preset !== "object" || preset === null || Array.isArray(preset)) return preset;
  const record = preset as Record<string, unknown>;
  if (!Array.isArray(record.sourceProfiles)) return preset;
  return { ...record, sourceProfiles: record.sourceProfiles.map(profileWithoutCredentials) } as T;
}

export function buildPresetExport(presets: readonly WorkspacePreset[], now: Date): WorkspacePresetExport {
  return {
    schemaVersion: presetSchemaVersion,
    exportedAt: now.toISOString(),
    presets: presets.map((preset) => presetWithoutCredentials(preset)),
  };
}

export function presetExportFileName(nowMs: number): string {
  return `tarnivell-workspace-presets-${nowMs}.json`;
}

export function presetExportText(file: WorkspacePresetExport): string {
  return JSON.stringify(file, null, 2);
}

// The presets of an export file, without credentials; anything else is refused.
export function parsePresetImport(text: string): unknown[] {
  let document: unknown;
  try {
    document = JSON.parse(text);
  } catch {
    throw new Error(unsupportedPresetPayload);
  }
  if (typeof document !== "object" || document === null || Array.isArray(document)) {
    throw new Error(unsupportedPresetPayload);
  }
  const record = document as Record<string, unknown>;
  if (record.schemaVersion !== presetSchemaVersion || !Array.isArray(record.presets)) {
    throw new Error(unsupportedPresetPayload);
  }
  return record.presets.map((preset) => presetWithoutCredentials(preset));
}
