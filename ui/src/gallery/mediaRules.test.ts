import { describe, expect, it } from "vitest";
import type { MediaFileInfo, MediaItem } from "../bridge/types";
import { fileInfo, mediaItem } from "../testing/galleryFixtures";
import {
  fileNameOf,
  splitFileName,
  folderList,
  folderPathOf,
  hasCompleteMetadata,
  improvesMetadata,
  mediaFolderBucket,
  resolveDurationSec,
  resolveResolutionLabel,
  tileTooltip,
  visibleItems,
} from "./mediaRules";

const label = "/home/ana/Pictures/Tarnivell";

describe("mediaFolderBucket", () => {
  it.each<[string, MediaItem, string, string]>([
    ["the trimmed source bucket", mediaItem(`${label}/x/1.jpg`, { sourceBucket: " Bench " }), label, "Bench"],
    ["the first folder below the label", mediaItem(`${label}/scope/a/1.jpg`, { sourceBucket: " " }), label, "scope"],
    ["a label with a trailing slash", mediaItem(`${label}/scope/1.jpg`), `${label}/`, "scope"],
    ["backslashes in path and label", mediaItem("C:\\Media\\cam\\1.jpg"), "C:\\Media\\", "cam"],
    ["a file right in the media folder: its parent folder", mediaItem(`${label}/1.jpg`), label, "Tarnivell"],
    ["a blank first folder falls through to the parent", mediaItem(`${label}/ /1.jpg`), label, " "],
    ["a path outside it: its parent folder", mediaItem("/mnt/usb/door/2.jpg"), label, "door"],
    ["a bare file name: the label unchanged", mediaItem("2.jpg"), `${label}/`, `${label}/`],
  ])("%s", (_name, item, folderLabel, expected) => {
    expect(mediaFolderBucket(item, folderLabel)).toBe(expected);
  });
});

describe("folders and the filter", () => {
  const items = [
    mediaItem(`${label}/scope/1.jpg`),
    mediaItem(`${label}/door/2.jpg`),
    mediaItem(`${label}/Bench/3.jpg`),
    mediaItem(`${label}/scope/4.webm`),
  ];
  it("lists each folder once, in locale order", () => {
    expect(folderList(items, label)).toEqual(["Bench", "door", "scope"]);
  });
  it.each([
    ["all", [1, 2, 3, 4]],
    ["scope", [1, 4]],
    ["gone", []],
  ])("filter %j keeps list order", (filter, expected) => {
    expect(visibleItems(items, filter, label).map((item) => Number(fileNameOf(item.path)[0]))).toEqual(expected);
  });
});

describe("names and tooltips", () => {
  it.each<[string, string, string]>([
    [`${label}/scope/1.jpg`, "1.jpg", `${label}/scope`],
    ["C:\\Media\\cam\\2.png", "2.png", "C:/Media/cam"],
    ["/trailing/slash/", "slash", "/trailing/slash"],
    ["bare.jpg", "bare.jpg", label],
  ])("%j: name %j, folder %j", (path, name, folder) => {
    expect(fileNameOf(path)).toBe(name);
    expect(folderPathOf(path, label)).toBe(folder);
    expect(tileTooltip(path, label)).toBe(`${folder}\n${name}`);
  });
});

describe("complete metadata", () => {
  const image = mediaItem("/m/a.jpg");
  const video = mediaItem("/m/b.webm");
  it.each<[string, MediaItem, MediaFileInfo | undefined, boolean]>([
    ["an image with its size in the item", { ...image, width: 640, height: 480 }, undefined, true],
    ["an image with its size in the details", image, fileInfo(image.path, { width: 640, height: 480 }), true],
    ["an image with a zero height", { ...image, width: 640, height: 0 }, undefined, false],
    ["an image with nothing", image, undefined, false],
    ["a video with size and a numeric duration", { ...video, width: 6, height: 4, durationSec: 3 }, undefined, true],
    ["a video with size only", { ...video, width: 640, height: 480 }, undefined, false],
    [
      "a video whose details give the duration",
      { ...video, width: 640, height: 480 },
      fileInfo(video.path, { durationSec: 2.9 }),
      true,
    ],
    [
      "a video whose details' duration is not finite",
      { ...video, width: 640, height: 480 },
      fileInfo(video.path, { durationSec: Number.NaN }),
      false,
    ],
  ])("%s: %s", (_name, item, info, expected) => {
    expect(hasCompleteMetadata(item, info)).toBe(expected);
  });

  const sized = fileInfo(video.path, { width: 640, height: 480 });
  it.each<[string, MediaItem, MediaFileInfo | undefined, MediaFileInfo | null, boolean]>([
    ["no result", video, undefined, null, false],
    ["anything over nothing", video, undefined, fileInfo(video.path), true],
    ["a size where none was", video, fileInfo(video.path), sized, true],
    ["nothing new", video, sized, sized, false],
    ["a duration for a video", video, sized, { ...sized, durationSec: 3 }, true],
    ["a duration for an image", image, sized, { ...sized, durationSec: 3 }, false],
  ])("%s improves: %s", (_name, item, stored, result, expected) => {
    expect(improvesMetadata(item, stored, result)).toBe(expected);
  });

  it("prefers the details' size and finite duration over the item's", () => {
    const item = { ...video, width: 320, height: 240, durationSec: 4 };
    expect(resolveResolutionLabel(item, undefined)).toBe("320 × 240");
    expect(resolveResolutionLabel(item, fileInfo(item.path, { width: 1280 }))).toBe("320 × 240");
    expect(resolveResolutionLabel(item, sized)).toBe("640 × 480");
    expect(resolveDurationSec(item, fileInfo(item.path, { durationSec: Number.NaN }))).toBe(4);
    expect(resolveDurationSec(item, fileInfo(item.path, { durationSec: 3.2 }))).toBe(3.2);
  });
});

describe("splitFileName", () => {
  it.each([
    // The core's time stamps: the date gives way, the time and the extension stay.
    ["261216153012.jpg", "261216", "153012.jpg"],
    ["261216153012-2.webm", "261216", "153012-2.webm"],
    ["261216153012.poster.jpg", "261216", "153012.poster.jpg"],
    ["20261216-153012-Bench Scope.webm", "20261216-", "153012-Bench Scope.webm"],
    ["20261216153012.png", "20261216", "153012.png"],
    // Any other name keeps its last 8 characters and extension whole.
    ["microscope-sample-left.jpg", "microscope-sam", "ple-left.jpg"],
    ["short.jpg", "", "short.jpg"],
    ["README", "", "README"],
    [".hidden", "", ".hidden"],
  ])("%s", (name, head, tail) => {
    expect(splitFileName(name)).toEqual({ head, tail });
    expect(head + tail).toBe(name);
  });
});
