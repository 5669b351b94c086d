// Puts the page's capture code within reach of the browser tests. Built only by them.
import { BackendClient } from "../../src/bridge/backendClient";
import * as capture from "../../src/media/preview";

declare global {
  interface Window {
    harness: { capture: typeof capture; BackendClient: typeof BackendClient; ready: true };
  }
}

window.harness = { capture, BackendClient, ready: true };
