import { useEffect, useMemo } from "react";
import { relayViewerEnded, relayViewerFrame, relayViewerStarted } from "./relayWatch";

// What a viewer of the core's relay stream tells the workspace, whatever draws it:
// `onFrame` when a picture has been shown, `onEnded` when the stream failed or closed.
// The viewer's coming and going is told by this hook itself.
export interface RelayViewer {
  onFrame(): void;
  onEnded(): void;
}

export function useRelayViewer(streamUrl: string | null): RelayViewer {
  useEffect(() => (streamUrl ? relayViewerStarted(streamUrl) : undefined), [streamUrl]);
  return useMemo(
    () => ({
      onFrame: () => {
        if (streamUrl) relayViewerFrame(streamUrl);
      },
      onEnded: () => {
        if (streamUrl) relayViewerEnded(streamUrl);
      },
    }),
    [streamUrl],
  );
}
