// Puts the page's capture code within reach of the browser tests. Built only by them.
import { BackendClient } from "../../src/bridge/backendClient";
import * as preview from "../../src/media/preview";
import * as recorder from "../../src/media/recorder";
import * as snapshotEncoding from "../../src/media/snapshotEncoding";

const capture = { ...preview, ...snapshotEncoding, ...recorder };

declare global {
  interface Window {
    harness: { capture: typeof capture; BackendClient: typeof BackendClient; ready: true };
  }
}

window.harness = { capture, BackendClient, ready: true };
