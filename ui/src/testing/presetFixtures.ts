import type { RtspHistoryEntry, SourceInfo } from "../bridge/types";

// The sources the preset tests share (tests only).
export const scope: SourceInfo = {
  id: "uvc:0",
  type: "uvc",
  name: "Bench Scope",
  connected: true,
  supportsPreview: true,
  supportsSnapshot: true,
  supportsRecording: true,
};

export const door: RtspHistoryEntry = {
  sourceId: "manual-rtsp-1",
  displayName: "Front Door",
  url: "rtsp://10.0.0.7:554/live",
  auth: { username: "viewer", password: "s3cret" },
  lastConnectedAt: "2026-01-01T00:00:00.000Z",
};
