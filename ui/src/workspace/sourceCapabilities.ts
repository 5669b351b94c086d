// What a source can deliver (resolutions, frame rates, controls), loaded from the core
// for the side panel and the output profile.
import { BackendClient } from "../bridge/backendClient";
import type { Capabilities, SourceInfo } from "../bridge/types";
import { isCurrentSource, sources } from "./connectionState";
import { failureMessage, logLine } from "./debugLog";

function logCapabilities(scope: string, subject: string, capabilities: Capabilities): void {
  logLine(
    scope,
    `${subject} profiles=${capabilities.streamProfiles.length} resolutions=${capabilities.resolutions.join(",")}`,
  );
}

// Capabilities of an open session; they become the current ones only while the
// source they belong to is still the current one.
export async function loadSessionCapabilities(sessionId: string, sourceId?: string): Promise<Capabilities | null> {
  try {
    const capabilities = await BackendClient.getSourceCapabilities(sessionId);
    logCapabilities("capabilities/load", `session="${sessionId}"`, capabilities);
    const owner = sourceId ?? sources().currentSession?.sourceId;
    if (owner && isCurrentSource(owner)) sources().setCurrentCapabilities(capabilities);
    return capabilities;
  } catch (error) {
    logLine("capabilities/load", `session="${sessionId}" failed="${failureMessage(error)}"`);
    return null;
  }
}

const capabilityLoads = new Map<string, Promise<Capabilities | null>>();

// A local camera's capabilities before it is opened, for the side panel; an RTSP
// source has none until it is connected.
export function loadSourceCapabilities(source: SourceInfo): Promise<Capabilities | null> {
  if (source.type !== "uvc") {
    if (isCurrentSource(source.id)) sources().setCurrentCapabilities(null);
    return Promise.resolve(null);
  }
  const running = capabilityLoads.get(source.id);
  if (running) return running;
  const load = (async () => {
    sources().setCapabilityLoading(source.id, true);
    try {
      const capabilities = await BackendClient.getSourceCapabilitiesForSource(source.id);
      logCapabilities("capabilities/source-load", `source="${source.id}"`, capabilities);
      if (isCurrentSource(source.id)) sources().setCurrentCapabilities(capabilities);
      return capabilities;
    } catch (error) {
      logLine("capabilities/source-load", `source="${source.id}" failed="${failureMessage(error)}"`);
      return null;
    } finally {
      capabilityLoads.delete(source.id);
      sources().setCapabilityLoading(source.id, false);
    }
  })();
  capabilityLoads.set(source.id, load);
  return load;
}
