import { describe, expect, it } from "vitest";
import { containedSize } from "./pictureArea";

describe("containedSize", () => {
  it.each([
    // box, picture, drawn area
    ["wide picture in a tall box: bars above and below", [922, 845], [1280, 720], [922, 518.625]],
    ["tall picture in a wide box: bars at the sides", [1480, 600], [720, 1280], [337.5, 600]],
    ["small picture grows to the box", [1000, 1000], [320, 240], [1000, 750]],
    ["same proportions: the whole box", [640, 360], [1920, 1080], [640, 360]],
  ])("%s", (_, box, picture, drawn) => {
    expect(containedSize({ width: box[0], height: box[1] }, { width: picture[0], height: picture[1] })).toEqual({
      width: drawn[0],
      height: drawn[1],
    });
  });

  it.each([
    ["no picture yet", [922, 845], [0, 0]],
    ["a box not laid out", [0, 0], [1280, 720]],
    ["a box of no height", [922, 0], [1280, 720]],
  ])("is unknown with %s", (_, box, picture) => {
    expect(containedSize({ width: box[0], height: box[1] }, { width: picture[0], height: picture[1] })).toBeNull();
  });
});
