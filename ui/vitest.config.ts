import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { versionDefine } from "./version.mjs";

export default defineConfig({
  plugins: [react()],
  define: versionDefine(),
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "scripts/**/*.test.mjs"],
    restoreMocks: true,
    // jsdom renders slowly with every core busy; 5 s per test is too short there.
    testTimeout: 60000,
    setupFiles: ["src/testing/setup.ts"],
  },
});
