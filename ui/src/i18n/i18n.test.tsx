import { act, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useSettingsStore } from "../stores/settingsStore";
import { resetStores } from "../testing/resetStores";
import { localizeError, normalizeLocale, resolveLocale, translate, translations } from "./catalogue";
import { enUS } from "./en-US";
import { I18nProvider, useI18n } from "./I18nProvider";

function stubLanguages(languages: string[] | undefined, language: string) {
  vi.spyOn(navigator, "languages", "get").mockReturnValue(languages as readonly string[]);
  vi.spyOn(navigator, "language", "get").mockReturnValue(language);
}

beforeEach(() => resetStores());

describe("catalogue parity", () => {
  const placeholders = (text: string) => (text.match(/\{[A-Za-z0-9_]+\}/g) ?? []).sort();

  it("holds the same keys in both languages", () => {
    expect(Object.keys(translations["zh-CN"]).sort()).toEqual(Object.keys(translations["en-US"]).sort());
  });

  it("keeps every placeholder of a key under the same names", () => {
    const mismatched = Object.keys(enUS).filter(
      (key) => placeholders(translations["en-US"][key]).join() !== placeholders(translations["zh-CN"][key]).join(),
    );
    expect(mismatched).toEqual([]);
  });

  it("translates every text but those meant to stay the same in both", () => {
    const same = Object.keys(enUS).filter((key) => translations["en-US"][key] === translations["zh-CN"][key]);
    expect(same.sort()).toEqual(
      ["common.tarnivell", "rtspModal.urlPlaceholder", "settingsModal.localeChinese", "settingsModal.localeEnglish"].sort(),
    );
    const untranslated = Object.keys(enUS).filter(
      (key) => !same.includes(key) && !/[\u4e00-\u9fff]/.test(translations["zh-CN"][key]),
    );
    expect(untranslated).toEqual([]);
  });
});

describe("choosing the language", () => {
  it.each<[string | null | undefined, string | null]>([
    [undefined, null],
    ["", null],
    ["zh-HK", "zh-CN"],
    ["zh-Hant-TW", "zh-CN"],
    ["ZH", "zh-CN"],
    ["EN-gb", "en-US"],
    ["en", "en-US"],
    ["fr-FR", null],
  ])("normalizeLocale(%j) is %j", (tag, expected) => {
    expect(normalizeLocale(tag)).toBe(expected);
  });

  it.each<[string, string[] | undefined, string, string]>([
    ["French then Taiwanese Chinese", ["fr-FR", "zh-TW"], "fr-FR", "zh-CN"],
    ["only German", ["de-DE"], "de-DE", "en-US"],
    ["an empty list falls back to the single language", [], "zh-SG", "zh-CN"],
    ["no list at all", undefined, "en-AU", "en-US"],
  ])("system with %s", (_label, languages, language, expected) => {
    stubLanguages(languages, language);
    expect(resolveLocale("system")).toBe(expected);
  });

  it.each([
    ["zh-HK", "zh-CN"],
    ["EN-gb", "en-US"],
    ["", "en-US"],
    ["System", "en-US"],
    ["ja-JP", "en-US"],
  ])("a stored setting of %j resolves to %s", (setting, expected) => {
    stubLanguages(["zh-CN"], "zh-CN");
    expect(resolveLocale(setting)).toBe(expected);
  });
});

describe("t and localizeError", () => {
  it("fills placeholders only from the given params", () => {
    expect(translate("en-US", "topbar.connectedSourceCount", { count: 2 })).toBe("2/4 connected");
    expect(translate("en-US", "topbar.connectedSourceCount")).toBe("{count}/4 connected");
    expect(translate("en-US", "topbar.connectedSourceCount", { other: 1 })).toBe("{count}/4 connected");
    expect(translate("zh-CN", "toast.workspacePresetSaved", { name: "A $& {count}" })).toBe("工作区预设“A $& {count}”已保存。");
    expect(translate("en-US", "settingsModal.recordingNamingTemplateHint")).toBe(
      "Supported variables: {date}, {time}, {source}, {id}",
    );
    expect(translate("en-US", "settingsModal.maxRecordingDurationHint", { min: 1, max: 240 })).toMatch(/between 1 and 240 minutes/);
  });

  it("falls back to English, then to the key", () => {
    const original = translations["zh-CN"]["common.save"];
    delete translations["zh-CN"]["common.save"];
    try {
      expect(translate("zh-CN", "common.save")).toBe("Save");
    } finally {
      translations["zh-CN"]["common.save"] = original;
    }
    expect(translate("zh-CN", "no.such.key")).toBe("no.such.key");
    expect(translate("en-US", "constructor")).toBe("constructor");
  });

  it.each<[string, string | undefined, string | undefined, string]>([
    ["zh-CN", "RTSP_TIMEOUT", "ffmpeg said something", "RTSP 视频流未在预期时间内返回首帧。"],
    ["en-US", "RTSP_AUTH_FAILED", "401", "RTSP authentication failed."],
    ["zh-CN", "SOMETHING_NEW", "core message", "core message"],
    ["en-US", "SOMETHING_NEW", undefined, "SOMETHING_NEW"],
    ["en-US", "", "only the message", "only the message"],
    ["en-US", undefined, undefined, ""],
  ])("localizeError(%s, %j, %j)", (locale, code, fallback, expected) => {
    expect(localizeError(locale as "en-US", code, fallback)).toBe(expected);
  });
});

describe("I18nProvider", () => {
  function Probe() {
    const { locale, t } = useI18n();
    return <p data-testid="probe">{`${locale} ${t("common.cancel")}`}</p>;
  }

  afterEach(() => vi.restoreAllMocks());

  it("switches the whole page when the setting changes, and leaves the document language alone", () => {
    stubLanguages(["de-DE"], "de-DE");
    document.documentElement.lang = "zh-CN";
    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    expect(screen.getByTestId("probe").textContent).toBe("en-US Cancel");
    act(() => useSettingsStore.getState().hydrate({ locale: "zh-CN" }));
    expect(screen.getByTestId("probe").textContent).toBe("zh-CN 取消");
    expect(document.documentElement.lang).toBe("zh-CN");
    act(() => useSettingsStore.getState().hydrate({ locale: "EN-gb" }));
    expect(screen.getByTestId("probe").textContent).toBe("en-US Cancel");
  });

  it("useI18n outside the provider throws", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(() => renderHook(() => useI18n())).toThrow("useI18n must be used within I18nProvider.");
  });
});
