import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { AppError, MediaItem } from "../bridge/types";
import { usePreviewStore } from "../stores/previewStore";
import { useRecentMediaStore } from "../stores/recentMediaStore";
import { useSettingsStore } from "../stores/settingsStore";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import { mediaItem } from "../testing/galleryFixtures";
import { resetStores } from "../testing/resetStores";
import { useWorkspaceStore } from "../workspace/workspaceStore";
import { handleDeleteMedia, handleOpenMedia, handleRevealInFinder } from "./actions";

const path = "/home/ana/Pictures/Tarnivell/scope/20260314101530.jpg";
const gone: AppError = {
  code: "CAMERA_OPEN_FAILED",
  message: "The selected media file no longer exists on disk.",
  retryable: false,
};

beforeEach(() => resetStores());
afterEach(() => removeFakeBridge());

// handler, its command, the default text of its error, its toast in English and Chinese
const cases = [
  [
    "handleOpenMedia",
    handleOpenMedia,
    "open_media",
    "Unable to open the selected media file with the system default application.",
    "Unable to open the selected media file.",
    "无法打开所选媒体文件。",
  ],
  [
    "handleRevealInFinder",
    handleRevealInFinder,
    "reveal_in_finder",
    "Unable to reveal the selected media file in the file manager.",
    "Unable to show the selected media file in the file manager.",
    "无法在文件管理器中显示所选媒体文件。",
  ],
  [
    "handleDeleteMedia",
    handleDeleteMedia,
    "delete_media",
    "Unable to delete the selected media file.",
    "Unable to delete the selected media file.",
    "无法删除所选媒体文件。",
  ],
] as const;

describe.each(cases)("%s", (_name, handler, command, defaultMessage, toastEn, toastZh) => {
  it("sends the path and leaves no error behind", async () => {
    const bridge = installFakeBridge({ [command]: () => null, list_recent_media: () => [] });
    await handler(path);
    expect(bridge.calls[0]).toEqual({ command, args: { path } });
    expect(usePreviewStore.getState().lastError).toBeNull();
    expect(useWorkspaceStore.getState().toast).toBeNull();
  });

  it.each<[string, unknown, AppError, "en-US" | "zh-CN"]>([
    ["the core's error, unchanged", gone, { ...gone, retryable: true }, "en-US"],
    [
      "a bare rejection text, with the default code and text",
      "Command not found",
      { code: "CAMERA_OPEN_FAILED", message: defaultMessage, retryable: true },
      "zh-CN",
    ],
  ])("records %s and shows a toast in the active language", async (_what, rejection, recorded, locale) => {
    useSettingsStore.setState({ locale });
    installFakeBridge({
      [command]: () => {
        throw rejection;
      },
    });
    await handler(path);
    expect(usePreviewStore.getState().lastError).toEqual(recorded);
    expect(useWorkspaceStore.getState().toast).toBe(locale === "en-US" ? toastEn : toastZh);
  });
});

describe("handleDeleteMedia and the list", () => {
  const kept: MediaItem = mediaItem("/home/ana/Pictures/Tarnivell/scope/b.jpg");
  it("reads the ten newest again after a delete", async () => {
    useRecentMediaStore.getState().setRecentMedia([mediaItem(path), kept]);
    const bridge = installFakeBridge({ delete_media: () => null, list_recent_media: () => [kept] });
    await handleDeleteMedia(path);
    expect(bridge.calls.map((call) => call.command)).toEqual(["delete_media", "list_recent_media"]);
    expect(bridge.calls[1].args).toEqual({ limit: 10 });
    expect(useRecentMediaStore.getState().recentMedia).toEqual([kept]);
  });

  const refused: AppError = {
    code: "CAMERA_OPEN_FAILED",
    message: "Unable to delete the selected media file. Permission denied (os error 13)",
    retryable: false,
  };
  // what the core refuses with, the list it answers afterwards, whether that is a failure
  it.each<[string, AppError, MediaItem[], boolean]>([
    ["a file deleted behind the app's back drops out without a failure", gone, [kept], false],
    ["a file the core could not delete stays, with the failure shown", refused, [mediaItem(path), kept], true],
  ])("%s", async (_what, rejection, listed, failed) => {
    useRecentMediaStore.getState().setRecentMedia([mediaItem(path), kept]);
    const bridge = installFakeBridge({
      delete_media: () => {
        throw rejection;
      },
      list_recent_media: () => listed,
    });
    await handleDeleteMedia(path);
    expect(bridge.calls.map((call) => call.command)).toEqual(["delete_media", "list_recent_media"]);
    expect(useRecentMediaStore.getState().recentMedia).toEqual(listed);
    expect(usePreviewStore.getState().lastError).toEqual(failed ? { ...rejection, retryable: true } : null);
    expect(useWorkspaceStore.getState().toast).toBe(failed ? "Unable to delete the selected media file." : null);
  });
});
