import { beforeEach, describe, expect, it } from "vitest";
import { useSettingsStore } from "../stores/settingsStore";
import { resetStores } from "../testing/resetStores";
import { captureFailureText, keptRecordingText, snapshotFailureText, writeFailureCause } from "./writeFailure";

const error = (code: string, message: string) => ({ code, message, retryable: true });

describe("a capture's write failure", () => {
  it("is told by the operating system's reason, not by the camera sentence of its code", () => {
    const cases: [string, string, ReturnType<typeof writeFailureCause>][] = [
      ["CAMERA_OPEN_FAILED", "Unable to write the captured snapshot file. Read-only file system (os error 30)", "notWritable"],
      ["CAMERA_OPEN_FAILED", "Unable to prepare the target media directory. Permission denied (os error 13)", "notWritable"],
      ["CAMERA_OPEN_FAILED", "Unable to write the captured snapshot file. No space left on device (os error 28)", "noSpace"],
      ["RECORDING_START_FAILED", "The media folder cannot be written. No such file or directory (os error 2)", "missing"],
      ["RECORDING_WRITE_FAILED", "No space left on device", "noSpace"],
      // ffmpeg's words about a camera are no folder's reason
      ["CAMERA_OPEN_FAILED", "rtsp://cam/x: Permission denied", null],
      ["CAMERA_OPEN_FAILED", "A live browser preview frame is required before Tarnivell can save a snapshot.", null],
      ["RTSP_TIMEOUT", "Input/output error (os error 5)", null],
      ["CAMERA_OPEN_FAILED", "Unable to write the captured snapshot file. Input/output error (os error 5)", null],
    ];
    for (const [code, message, cause] of cases) expect(writeFailureCause(error(code, message)), message).toBe(cause);
  });

  describe("in both languages", () => {
    beforeEach(() => resetStores());

    it("names the folder's cause, and a kept recording says what stores it", () => {
      const full = error("RECORDING_WRITE_FAILED", "Unable to write the recording file to disk. No space left on device (os error 28)");
      const readOnly = error("CAMERA_OPEN_FAILED", "Unable to write the captured snapshot file. Read-only file system (os error 30)");
      useSettingsStore.setState({ locale: "en-US" });
      expect(captureFailureText(readOnly, "toast.snapshotWriteFailed")).toBe("The snapshot was not saved: the media folder cannot be written.");
      expect(keptRecordingText(full)).toBe(
        "The recording could not be stored: the disk of the media folder is full. It is kept: free some space, then press Store Recording to store it.",
      );
      expect(captureFailureText(error("CAMERA_OPEN_FAILED", "x"), "toast.snapshotWriteFailed")).toBe("Unable to open the selected camera source.");
      useSettingsStore.setState({ locale: "zh-CN" });
      expect(captureFailureText(readOnly, "toast.snapshotWriteFailed")).toBe("照片未保存：媒体文件夹无法写入。");
      expect(keptRecordingText(full)).toBe("录像未能存储：媒体文件夹所在的磁盘已满。录像已保留：请先腾出磁盘空间，再按“存储保留的录像”来存储。");
    });

    it("a snapshot written but not listed says it is saved and why the gallery lacks it", () => {
      const notListed = (reason: string) =>
        error(
          "CAMERA_OPEN_FAILED",
          `The snapshot is in the media folder, but the list of recent media could not be saved. Unable to persist local storage state. ${reason}`,
        );
      const full = notListed("No space left on device (os error 28)");
      useSettingsStore.setState({ locale: "en-US" });
      expect(snapshotFailureText(full)).toBe(
        "The snapshot was saved to your media folder but is not in the gallery yet: the disk of Tarnivell's data folder is full. It is listed at the next start.",
      );
      expect(snapshotFailureText(notListed("Input/output error (os error 5)"))).toBe(
        "The snapshot was saved to your media folder but is not in the gallery yet: the list of recent media could not be saved. It is listed at the next start.",
      );
      // A snapshot the media folder refused is still not saved.
      const mediaFull = error("CAMERA_OPEN_FAILED", "Unable to write the captured snapshot file. No space left on device (os error 28)");
      expect(snapshotFailureText(mediaFull)).toBe("The snapshot was not saved: the disk of the media folder is full.");
      useSettingsStore.setState({ locale: "zh-CN" });
      expect(snapshotFailureText(full)).toBe("照片已保存到媒体文件夹，但尚未显示在图库中：Tarnivell 数据文件夹所在的磁盘已满。下次启动时会列出。");
    });
  });
});
