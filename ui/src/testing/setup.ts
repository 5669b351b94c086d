import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

// Unmount whatever a test rendered, so hooks of one test never see the next one's events.
afterEach(() => cleanup());
