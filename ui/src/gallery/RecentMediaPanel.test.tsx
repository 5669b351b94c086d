import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { Profiler } from "react";
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import type { MediaFileInfo, MediaItem } from "../bridge/types";
import { I18nProvider } from "../i18n/I18nProvider";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../testing/fakeBridge";
import { fileInfo, mediaItem } from "../testing/galleryFixtures";
import { resetStores } from "../testing/resetStores";
import { createMediaPasses } from "./mediaPasses";
import { MediaTile } from "./MediaTile";
import { RecentMediaPanel } from "./RecentMediaPanel";
import { loadThumbnailDataUrl } from "./useMediaPasses";

const label = "/home/ana/Pictures/Tarnivell";
const shot = mediaItem(`${label}/scope/20260314101530.jpg`, { sourceBucket: "scope", width: 640, height: 480 });
const clip = mediaItem(`${label}/door/20260314101544.webm`, {
  sourceBucket: "door",
  width: 1280,
  height: 720,
  durationSec: 3,
  thumbnailPath: `${label}/door/20260314101544.poster.jpg`,
});

let bridge: FakeBridge;
let details: (path: string) => MediaFileInfo;
type Handler = (path: string) => void;
let handlers: { onOpenMedia: Mock<Handler>; onRevealInFinder: Mock<Handler>; onDeleteMedia: Mock<Handler> };

beforeEach(() => {
  resetStores();
  details = (path) => fileInfo(path, { fileSizeBytes: 1536, kind: "JPEG image", width: 640, height: 480 });
  bridge = installFakeBridge({
    get_media_thumbnail: (args) => ({ dataUrl: `data:image/jpeg;base64,${btoa(String(args?.path))}` }),
    get_media_file_info: (args) => details(String(args?.path)),
  });
  handlers = { onOpenMedia: vi.fn<Handler>(), onRevealInFinder: vi.fn<Handler>(), onDeleteMedia: vi.fn<Handler>() };
});
afterEach(() => removeFakeBridge());

function panel(items: MediaItem[], loading = false) {
  return <I18nProvider><RecentMediaPanel items={items} mediaDirectoryLabel={label} loading={loading} {...handlers} /></I18nProvider>;
}
const tile = (path: string) => document.querySelector(`.media-tile[data-path="${path}"]`) as HTMLElement;
const commands = (name: string) => bridge.calls.filter((call) => call.command === name);

describe("RecentMediaPanel", () => {
  it("shows each capture with its thumbnail, fetched at 640 pixels", async () => {
    render(panel([clip, shot]));
    await waitFor(() => expect(document.querySelectorAll(".media-tile img")).toHaveLength(2));
    expect(commands("get_media_thumbnail").map((call) => call.args)).toEqual([
      { path: clip.path, size: 640 },
      { path: shot.path, size: 640 },
    ]);
    expect(screen.getByText("2 files")).toBeTruthy();
    expect(tile(clip.path).className).toBe("media-tile media-tile-video media-tile-large");
    expect(within(tile(clip.path)).getByText("0:03").className).toBe("media-tile-duration");
    expect(tile(shot.path).getAttribute("title")).toBe(`${label}/scope\n20260314101530.jpg`);
    // Both items carry their size and duration: no background details request.
    expect(commands("get_media_file_info")).toEqual([]);
  });

  it("shows the fallback for a picture the web view cannot draw", async () => {
    render(panel([shot]));
    const img = await waitFor(() => {
      const found = tile(shot.path).querySelector("img");
      if (!found) throw new Error("no thumbnail yet");
      return found;
    });
    fireEvent.error(img);
    expect(within(tile(shot.path)).getByText("Preview Unavailable")).toBeTruthy();
    expect(tile(shot.path).querySelector("img")).toBeNull();
  });

  it("lays the parts out by view mode", async () => {
    render(panel([clip]));
    fireEvent.click(screen.getByRole("button", { name: "List" }));
    const row = tile(clip.path);
    expect(row.className).toContain("media-tile-list");
    expect(row.querySelector(".media-tile-caption")).toBeNull();
    expect(row.querySelector(".media-tag-folder")?.textContent).toBe("door");
    expect(row.querySelector(".media-tag-resolution")?.textContent).toBe("1280 × 720");
    fireEvent.click(screen.getByRole("button", { name: "Small" }));
    expect(tile(clip.path).querySelector(".media-tile-duration")).toBeNull();
    expect(tile(clip.path).querySelector(".media-tag-duration")?.textContent).toBe("0:03");
    expect(screen.getByRole("button", { name: "Small" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("opens the file from the tile, never from its menu button or menu", () => {
    render(panel([shot]));
    const more = within(tile(shot.path)).getByRole("button", { name: "More actions" });
    fireEvent.click(more);
    fireEvent.keyDown(more, { key: "Enter" });
    fireEvent.keyDown(more, { key: " " });
    expect(handlers.onOpenMedia).not.toHaveBeenCalled();
    fireEvent.click(within(tile(shot.path)).getByRole("menuitem", { name: "Reveal" }));
    expect(handlers.onRevealInFinder).toHaveBeenCalledWith(shot.path);
    expect(screen.queryByRole("menu")).toBeNull();
    expect(handlers.onOpenMedia).not.toHaveBeenCalled();

    fireEvent.click(tile(shot.path));
    const enter = fireEvent.keyDown(tile(shot.path), { key: "Enter" });
    const space = fireEvent.keyDown(tile(shot.path), { key: " " });
    expect(handlers.onOpenMedia.mock.calls).toEqual([[shot.path], [shot.path], [shot.path]]);
    // The key's default action is suppressed (fireEvent answers false then).
    expect([enter, space]).toEqual([false, false]);
  });

  it("toggles the menu and closes it on a press outside every tile", () => {
    render(panel([shot, clip]));
    const more = within(tile(shot.path)).getByRole("button", { name: "More actions" });
    fireEvent.click(more);
    expect(screen.getByRole("menu", { name: "More actions" })).toBeTruthy();
    fireEvent.click(more);
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(more);
    fireEvent.pointerDown(tile(clip.path));
    expect(screen.getByRole("menu")).toBeTruthy();
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("returns the filter to all folders when its last item is gone", () => {
    const view = render(panel([shot, clip]));
    const filter = screen.getByRole("combobox", { name: "Folder" }) as HTMLSelectElement;
    expect([...filter.options].map((option) => option.text)).toEqual(["All Folders", "door", "scope"]);
    fireEvent.change(filter, { target: { value: "door" } });
    expect(screen.getByText("1 file")).toBeTruthy();
    expect(tile(shot.path)).toBeNull();
    view.rerender(panel([shot]));
    expect(filter.value).toBe("all");
    expect(tile(shot.path)).toBeTruthy();
    view.rerender(panel([shot, clip]));
    expect(filter.value).toBe("all");
  });

  it("shows placeholder tiles only while the list loads, and then the empty state alone", () => {
    const view = render(panel([], true));
    expect(document.querySelectorAll(".recent-media-placeholder")).toHaveLength(3);
    expect(screen.queryByText("No media yet")).toBeNull();
    // Not "0 files" before anything was listed.
    expect(document.querySelector(".recent-media-count")?.textContent).toBe("Loading...");
    view.rerender(panel([]));
    expect(screen.getByText("No media yet")).toBeTruthy();
    expect(document.querySelectorAll(".recent-media-placeholder")).toHaveLength(0);
    expect(screen.getByText("0 files")).toBeTruthy();
    // A list that is there while something still loads shows its tiles.
    view.rerender(panel([shot], true));
    expect(document.querySelectorAll(".recent-media-placeholder")).toHaveLength(0);
    expect(tile(shot.path)).toBeTruthy();
  });
});

describe("the details dialog", () => {
  const openDetails = (path: string) => {
    fireEvent.click(within(tile(path)).getByRole("button", { name: "More actions" }));
    fireEvent.click(within(tile(path)).getByRole("menuitem", { name: "Info" }));
  };
  const row = (name: string) => screen.getByText(name, { selector: "dt" }).nextElementSibling?.textContent;

  it("reads the details, shows loading meanwhile, then the rows", async () => {
    let answer: (info: MediaFileInfo) => void = () => undefined;
    bridge.respond("get_media_file_info", () => new Promise((resolve) => (answer = resolve)));
    render(panel([clip]));
    openDetails(clip.path);
    const dialog = screen.getByRole("dialog", { name: "Media Info" });
    expect(dialog.closest(".modal-panel")?.className).toBe("modal-panel modal-panel-media-info");
    expect(within(dialog).getByText("Loading...")).toBeTruthy();
    await act(async () =>
      answer(
        fileInfo(clip.path, {
          fileSizeBytes: 1_048_576,
          kind: "WebM movie",
          width: 1280,
          height: 720,
          durationSec: 3.04,
          codecs: ["vp8", "opus"],
        }),
      ),
    );
    expect(within(dialog).queryByText("Loading...")).toBeNull();
    const media = ["Type", "Resolution", "Duration", "Codecs", "Color Profile", "File Size"].map(row);
    expect(media).toEqual([
      "WebM movie",
      "1280 × 720",
      "0:03",
      "vp8, opus",
      "Unavailable",
      "1.0 MB",
    ]);
    expect([row("Extension"), row("Source"), row("Path")]).toEqual(["WEBM", "door", clip.path]);
    expect([...dialog.querySelectorAll(".media-chip")].map((chip) => chip.textContent)).toEqual([
      "WebM movie",
      "1280 × 720",
      "0:03",
      "WEBM",
    ]);
  });

  it("shows details the background pass already holds at once, without a request", async () => {
    const incomplete = mediaItem(`${label}/scope/a.jpg`);
    render(panel([incomplete]));
    await waitFor(() => expect(commands("get_media_file_info")).toHaveLength(1));
    await act(async () => undefined);
    openDetails(incomplete.path);
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).queryByText("Loading...")).toBeNull();
    expect(row("File Size")).toBe("1.5 KB");
    expect(commands("get_media_file_info")).toHaveLength(1);
  });

  it.each<[string, unknown, string]>([
    [
      "the core refuses",
      { code: "CAMERA_OPEN_FAILED", message: "Unable to read media file details for the selected item." },
      "Unable to load the selected media details.",
    ],
    ["the page itself fails", new TypeError("bridge gone"), "bridge gone"],
  ])("shows an alert when %s, the rest filled from the item", async (_name, failure, text) => {
    bridge.respond("get_media_file_info", () => {
      throw failure;
    });
    render(panel([shot]));
    openDetails(shot.path);
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe(text);
    expect(row("Resolution")).toBe("640 × 480");
    expect(row("Name")).toBe("20260314101530.jpg");
  });

  it("shows nothing of an answer that comes after its dialog was closed", async () => {
    const listed = mediaItem(`${label}/scope/a.jpg`);
    let refuse: (failure: unknown) => void = () => undefined;
    bridge.respond("get_media_file_info", (args) =>
      args?.path === shot.path ? new Promise((_resolve, reject) => (refuse = reject)) : details(String(args?.path)),
    );
    render(panel([shot, listed]));
    await waitFor(() => expect(commands("get_media_file_info")).toHaveLength(1));
    await act(async () => undefined);
    openDetails(shot.path);
    expect(screen.getByText("Loading...")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    await act(async () => refuse({ code: "CAMERA_OPEN_FAILED", message: "late" }));
    // The next dialog's file is one the background pass already holds: nothing clears a stale alert.
    openDetails(listed.path);
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).queryByRole("alert")).toBeNull();
    expect(within(dialog).queryByText("Loading...")).toBeNull();
    expect(row("File Size")).toBe("1.5 KB");
  });

  it("closes by Escape, the close button, the backdrop, and when its item leaves the list", () => {
    const view = render(panel([shot, clip]));
    openDetails(shot.path);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    openDetails(shot.path);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    openDetails(shot.path);
    fireEvent.mouseDown(document.querySelector(".modal-backdrop") as Element);
    expect(screen.queryByRole("dialog")).toBeNull();
    openDetails(shot.path);
    view.rerender(panel([clip]));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("a tile", () => {
  it("renders again for its own thumbnail, never for another tile's", async () => {
    const passes = createMediaPasses({ loadThumbnail: loadThumbnailDataUrl, loadFileInfo: async () => null });
    const renders = new Map<string, number>();
    const counted = (item: MediaItem) => (
      <Profiler id={item.path} onRender={(id) => renders.set(id, (renders.get(id) ?? 0) + 1)}>
        <MediaTile
          item={item}
          passes={passes}
          mode="large"
          folder=""
          mediaDirectoryLabel={label}
          menuOpen={false}
          onOpen={vi.fn()}
          onToggleMenu={vi.fn()}
          onCloseMenu={vi.fn()}
          onInfo={vi.fn()}
          onReveal={vi.fn()}
          onDelete={vi.fn()}
          onPictureFailed={vi.fn()}
        />
      </Profiler>
    );
    render(<I18nProvider>{counted(shot)}{counted(clip)}</I18nProvider>);
    const picture = (item: MediaItem) => tile(item.path).querySelector("img");
    const rendersOf = (item: MediaItem) => renders.get(item.path) ?? 0;

    // Each arrival renders its own tile again and leaves the other's count where it was.
    for (const [arriving, other, listed] of [
      [shot, clip, [shot]],
      [clip, shot, [shot, clip]],
    ] as const) {
      const before = { arriving: rendersOf(arriving), other: rendersOf(other) };
      act(() => passes.setItems([...listed]));
      await waitFor(() => expect(picture(arriving)).toBeTruthy());
      expect(rendersOf(arriving)).toBeGreaterThan(before.arriving);
      expect(rendersOf(other)).toBe(before.other);
    }
  });
});

describe("the delete confirmation", () => {
  const askDelete = (path: string) => {
    fireEvent.click(within(tile(path)).getByRole("button", { name: "More actions" }));
    fireEvent.click(within(tile(path)).getByRole("menuitem", { name: "Delete" }));
  };

  it("asks first, then deletes the path", () => {
    render(panel([shot]));
    askDelete(shot.path);
    const dialog = screen.getByRole("dialog", { name: "Delete Media" });
    expect(dialog.className).toBe("modal-panel modal-panel-media-confirm");
    expect(within(dialog).getByText("20260314101530.jpg")).toBeTruthy();
    expect(handlers.onDeleteMedia).not.toHaveBeenCalled();
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete File" }));
    expect(handlers.onDeleteMedia).toHaveBeenCalledWith(shot.path);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  const second = mediaItem(`${label}/scope/20260314101531.jpg`, { sourceBucket: "scope", width: 640, height: 480 });
  const third = mediaItem(`${label}/scope/20260314101532.jpg`, { sourceBucket: "scope", width: 640, height: 480 });
  // The focus after a delete: the tile now in the deleted one's place, else the one
  // before, else the gallery; a failed delete (the list unchanged) leaves it on the tile.
  it.each<[string, MediaItem[], MediaItem, MediaItem[], string]>([
    ["the next tile", [shot, second, third], second, [shot, third], third.path],
    ["the tile before the last one", [shot, second, third], third, [shot, second], second.path],
    ["the gallery after the only one", [shot], shot, [], "gallery"],
    ["the same tile after a failure", [shot, second], second, [shot, second], second.path],
  ])("gives the focus to %s", async (_name, before, deleted, after, wanted) => {
    const view = render(panel(before));
    // The list is reloaded before the delete's promise settles, as the App's handler does.
    handlers.onDeleteMedia.mockImplementation(async () => {
      await Promise.resolve();
      view.rerender(panel(after));
    });
    const button = within(tile(deleted.path)).getByRole("button", { name: "More actions" });
    act(() => button.focus());
    askDelete(deleted.path);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Delete File" })));
    const focused = document.activeElement as HTMLElement;
    if (wanted === "gallery") {
      expect(focused.matches("aside.recent-media")).toBe(true);
      expect(focused.getAttribute("aria-labelledby")).toBe("recent-media-title");
    } else {
      expect(focused.closest(".media-tile")?.getAttribute("data-path")).toBe(wanted);
      expect(focused.className).toBe("media-tile-menu-button");
    }
  });

  it.each([
    ["Cancel", () => fireEvent.click(screen.getByRole("button", { name: "Cancel" }))],
    ["the close button", () => fireEvent.click(screen.getByRole("button", { name: "Close" }))],
    ["the backdrop", () => fireEvent.mouseDown(document.querySelector(".modal-backdrop") as Element)],
  ])("is dismissed by %s without deleting", (_name, dismiss) => {
    render(panel([shot]));
    askDelete(shot.path);
    dismiss();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(handlers.onDeleteMedia).not.toHaveBeenCalled();
  });
});
