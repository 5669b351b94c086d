import { useEffect, useMemo, useState } from "react";
import { followPictureSize } from "./outputProfile";
import { relayViewerEnded, relayViewerFrame, relayViewerStarted } from "./relayWatch";

// What a viewer of the core's relay stream tells the workspace, whatever draws it:
// `onFrame` when a picture has been shown, `onEnded` when the stream failed or closed,
// `onResized` when its pictures came at another size (the camera's settings changed).
// The viewer's coming and going is told by this hook itself, and `src` is the address
// to load: none while a stream that was shown before (the relay serves one viewer) is
// asked for afresh.
export interface RelayViewer {
  src: string | null;
  onFrame(): void;
  onEnded(): void;
  onResized(): void;
}

export function useRelayViewer(streamUrl: string | null): RelayViewer {
  const [loadable, setLoadable] = useState<string | null>(null);
  useEffect(() => {
    if (!streamUrl) return undefined;
    const viewing = relayViewerStarted(streamUrl);
    setLoadable(viewing.load ? streamUrl : null);
    return viewing.stop;
  }, [streamUrl]);
  const src = streamUrl !== null && loadable === streamUrl ? streamUrl : null;
  return useMemo(
    () => ({
      src,
      onFrame: () => {
        if (src) relayViewerFrame(src);
      },
      onEnded: () => {
        if (src) relayViewerEnded(src);
      },
      onResized: () => {
        if (src) void followPictureSize(src);
      },
    }),
    [src],
  );
}
