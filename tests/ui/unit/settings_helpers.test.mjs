// The settings frame's pure rules: Config <-> form, status texts, hotkey
// capture, model marks and the benchmark table.
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadScript } from "../load_script.mjs";

// Values made in the script's own context compared by their JSON form.
const same = (actual, expected, message) => assert.deepEqual(JSON.parse(JSON.stringify(actual)), expected, message);

const s = loadScript("settings_helpers.js");

test("Config values shown in the form", () => {
  for (const [v, mode] of [["cloud", "cloud"], ["pcs", "pcs"], ["off", "off"], [null, "cloud"], [undefined, "cloud"], ["PCS", "cloud"]])
    assert.equal(s.modeFromConfig(v), mode);
  for (const [v, lang] of [["en", "en"], ["ru", "ru"], ["EN", "ru"], ["de", "ru"], [null, "ru"]]) assert.equal(s.languageFromConfig(v), lang);
  for (const [v, on] of [[false, false], [true, true], [undefined, true], [null, true], [0, true]]) assert.equal(s.fileButtonFromConfig(v), on);
});

test("idle minutes: nearest option, the smaller on a tie", () => {
  for (const [sec, min] of [[90, 2], [2700, 30], [29, 1], [60, 1], [150, 2], [210, 5], [600, 10], [750, 15], [3600, 60], [99999, 60], [450, 10], [420, 5]])
    assert.equal(s.idleMinutesOption(sec), min, String(sec));
  for (const [checked, sel, sec] of [[false, "10", 0], [true, "5", 300], [true, "x", 600], [true, "0", 60], [true, "60", 3600]])
    assert.equal(s.idleSecondsFromForm(checked, sel), sec);
});

test("buildCfg: every key, in the file's order", () => {
  const cfg = s.buildCfg({
    polish_enabled: true, polish_mode: "pcs", polish_idle_unload: true, polish_idle_min: "15", base_url: "  https://x/v1 ",
    model: " m1 ", disable_thinking: false, whisper_model_path: " /a.bin ", language: "en", hotkey: "Alt+D", auto_paste: false,
    use_gpu: true, stream_asr: false, key_enter_finish: true, key_esc_cancel: false, file_transcribe_button: true,
    polish_profiles: [{ trigger: " a ", prompt: " b " }],
  });
  same(Object.keys(cfg), ["polish_enabled", "polish_mode", "polish_idle_unload_s", "base_url", "model", "disable_thinking",
    "whisper_model_path", "language", "hotkey", "auto_paste", "use_gpu", "stream_asr", "enter_finishes", "esc_cancels",
    "file_transcribe_button", "polish_profiles"]);
  assert.equal(cfg.polish_idle_unload_s, 900);
  assert.equal(cfg.base_url, "https://x/v1");
  assert.equal(cfg.model, "m1");
  assert.equal(cfg.whisper_model_path, "/a.bin");
  same(cfg.polish_profiles, [{ trigger: " a ", prompt: " b " }]);
  assert.equal(s.apiKeyFromField("  sk-1 "), "sk-1");
  assert.equal(s.apiKeyFromField("   "), null);
});

test("initial tab and theme", () => {
  assert.equal(s.initialTab("bench", ["dictation", "bench"]), "bench");
  assert.equal(s.initialTab("gone", ["dictation", "bench"]), "dictation");
  assert.equal(s.initialTab(null, ["dictation", "bench"]), "dictation");
  for (const [t, sys, dark] of [["dark", false, true], ["light", true, false], ["auto", true, true], ["auto", false, false], [null, true, true]])
    assert.equal(s.isDarkTheme(t, sys), dark);
});

test("status line on dictation events", () => {
  for (const [ev, text] of [
    [{ stage: "started" }, "● запись — говорите (повтор хоткея = стоп)"],
    [{ stage: "chunk" }, "● запись — распознаю на ходу (повтор хоткея = стоп)"],
    [{ stage: "recognizing" }, "⏳ распознавание…"],
    [{ stage: "polishing" }, "✨ полировка…"],
    [{ stage: "done" }, "✓ вставлено"],
    [{ stage: "done", paste_note: "нет XTest", polish_error: "HTTP 500" }, "📋 нет XTest"],
    [{ stage: "done", paste_note: "", polish_error: "HTTP 500" }, "✓ вставлено без полировки (HTTP 500)"],
    [{ stage: "error", error: "пустая запись" }, "✗ пустая запись"],
    [{ stage: "error" }, "✗ "],
    [{ stage: "warming" }, "warming"],
    [{ text: "без стадии" }, null],
    [{ stage: "" }, null],
    [{ stage: null, error: "x" }, null],
    [null, null],
  ]) assert.equal(s.dictationStatusText(ev), text, JSON.stringify(ev));
});

test("hotkey capture", () => {
  const key = (o) => ({ key: "", code: "", altKey: false, ctrlKey: false, metaKey: false, shiftKey: false, ...o });
  const cases = [
    [key({ key: "в", code: "KeyD", altKey: true }), { kind: "combo", combo: "Alt+D" }],
    [key({ key: "d", code: "KeyD", altKey: true }), { kind: "combo", combo: "Alt+D" }],
    [key({ key: "%", code: "Digit5", ctrlKey: true, shiftKey: true }), { kind: "combo", combo: "Control+Shift+5" }],
    [key({ key: "K", code: "KeyK", shiftKey: true, ctrlKey: true, metaKey: true }), { kind: "combo", combo: "Control+Super+Shift+K" }],
    [key({ key: " ", code: "Space", altKey: true }), { kind: "combo", combo: "Alt+Space" }],
    [key({ key: "ArrowUp", code: "ArrowUp", ctrlKey: true }), { kind: "combo", combo: "Control+ArrowUp" }],
    [key({ key: "F13", code: "F13" }), { kind: "combo", combo: "F13" }],
    [key({ key: "F19", code: "F19" }), { kind: "combo", combo: "F19" }],
    [key({ key: "F20", code: "F20" }), { kind: "refuse", message: s.BARE_KEY_HINT }],
    [key({ key: "k", code: "KeyK" }), { kind: "refuse", message: s.BARE_KEY_HINT }],
    [key({ key: "Escape", code: "Escape" }), { kind: "refuse", message: s.BARE_KEY_HINT }],
    [key({ key: "Shift", code: "ShiftLeft", shiftKey: true }), { kind: "ignore" }],
    [key({ key: "Meta", code: "MetaLeft", metaKey: true }), { kind: "ignore" }],
    [key({ key: "Alt", code: "AltLeft", altKey: true }), { kind: "ignore" }],
  ];
  for (const [ev, want] of cases) same(s.captureKeyEvent(ev, "Linux x86_64"), want, JSON.stringify(ev));
  same(s.captureKeyEvent(key({ key: "k", code: "KeyK", metaKey: true }), "MacIntel"), { kind: "combo", combo: "Command+K" });
});

test("hotkey display", () => {
  assert.equal(s.prettyCombo("Alt+D", "Linux x86_64"), "Alt + D");
  assert.equal(s.prettyCombo("Alt+D", "MacIntel"), "⌥ Option + D");
  assert.equal(s.hotkeyCheckedText("Alt+D", true, "Linux"), "Alt + D ✓ свободно");
  assert.equal(s.hotkeyCheckedText("Alt+D", false, "Linux"), "Alt + D");
  assert.equal(s.hotkeyBusyText("F5", "x".repeat(70), "Linux"), "F5 ✗ занято: " + "x".repeat(60));
});

test("fast-answer marks", () => {
  for (const [name, fast] of [["gpt-4o", true], ["o3-mini", true], ["DeepSeek-chat", true], ["GLM-4", true], ["gemini-2", true],
    ["qwen3", true], ["llama-3", false], ["omni", false], ["o0", false], ["gpt4", false]])
    assert.equal(s.isFastModel(name), fast, name);
  assert.equal(s.modelOptionText("gpt-4o"), "gpt-4o   ⇅");
  assert.equal(s.modelOptionText("llama-3"), "llama-3");
});

test("benchmark table", () => {
  const full = { audio_seconds: 11.8, model_load_ms: 412, infer_ms: 3120, realtime_factor: 3.04, ram_used_mb: 512.6,
    api_ms: 820, api_ok: false, api_error: "y".repeat(70) };
  same(s.benchRows(full), [
    ["Ролик", "11.8 с"], ["Загрузка модели в память", "0.4 с (однократно при старте)"], ["Распознавание", "3.1 с"],
    ["Скорость", "3.0× реального времени"], ["Память приложения", "513 МБ"], ["Отклик API полировки", "0.8 с ✗ " + "y".repeat(60)]]);
  const bare = { audio_seconds: 11.8, model_load_ms: null, infer_ms: null, realtime_factor: null, ram_used_mb: 100, api_ms: null };
  same(s.benchRows(bare), [["Ролик", "11.8 с"], ["Память приложения", "100 МБ"]]);
  assert.equal(s.benchRows({ ...full, api_ok: true })[5][1], "0.8 с ✓");
});

test("updNowStr", () => {
  assert.equal(s.updNowStr(new Date(2026, 0, 5, 7, 3)), "05.01.2026 07:03");
});
