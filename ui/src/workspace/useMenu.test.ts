import { describe, expect, it } from "vitest";
import { menuKeyTarget } from "./useMenu";

describe("menuKeyTarget", () => {
  it.each<[string, number, number, number | null]>([
    // key, items, focused index (-1: none), where focus goes
    ["ArrowDown", 3, 0, 1],
    ["ArrowDown", 3, 2, 0],
    ["ArrowDown", 3, -1, 0],
    ["ArrowUp", 3, 1, 0],
    ["ArrowUp", 3, 0, 2],
    ["ArrowUp", 3, -1, 2],
    ["Home", 3, 2, 0],
    ["End", 3, 0, 2],
    ["ArrowDown", 1, 0, 0],
    ["ArrowDown", 0, -1, null],
    ["ArrowLeft", 3, 1, null],
    ["a", 3, 1, null],
  ])("%s among %i items from %i goes to %s", (key, count, current, expected) => {
    expect(menuKeyTarget(count, current, key)).toBe(expected);
  });
});
