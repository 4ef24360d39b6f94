// Pure rules of the settings page frame and of the dictation, service and
// benchmark tabs: the Config <-> form mapping, the status-line texts, the
// hotkey's capture and pretty form, the model-list marks and the benchmark
// table. No DOM, no bridge.
"use strict";

var TAB_IDS = ["dictation", "polish", "api", "appearance", "bench", "update"];
var IDLE_MINUTES = [1, 2, 5, 10, 15, 30, 60];

// ---- Config <-> form ----

function modeFromConfig(mode) { return mode === "cloud" || mode === "pcs" || mode === "off" ? mode : "cloud"; }

function languageFromConfig(language) { return language === "en" ? "en" : "ru"; }

function fileButtonFromConfig(value) { return value !== false; }

// The option of the minutes select for stored seconds s > 0: the one
// nearest to max(1, round(s / 60)), the smaller one on a tie.
function idleMinutesOption(seconds) {
  var m = Math.max(1, Math.floor(Number(seconds) / 60 + 0.5));
  var best = IDLE_MINUTES[0];
  IDLE_MINUTES.forEach(function (o) { if (Math.abs(o - m) < Math.abs(best - m)) best = o; });
  return best;
}

function idleSecondsFromForm(checked, selected) {
  if (!checked) return 0;
  var n = parseInt(selected, 10);
  return Math.max(1, isNaN(n) ? 10 : n) * 60;
}

// The cfg object of a save, its keys in the order the back end's file keeps.
function buildCfg(f) {
  return {
    polish_enabled: !!f.polish_enabled,
    polish_mode: f.polish_mode,
    polish_idle_unload_s: idleSecondsFromForm(f.polish_idle_unload, f.polish_idle_min),
    base_url: String(f.base_url || "").trim(),
    model: String(f.model || "").trim(),
    disable_thinking: !!f.disable_thinking,
    whisper_model_path: String(f.whisper_model_path || "").trim(),
    language: f.language,
    hotkey: f.hotkey,
    auto_paste: !!f.auto_paste,
    use_gpu: !!f.use_gpu,
    stream_asr: !!f.stream_asr,
    enter_finishes: !!f.key_enter_finish,
    esc_cancels: !!f.key_esc_cancel,
    file_transcribe_button: !!f.file_transcribe_button,
    polish_profiles: f.polish_profiles || []
  };
}

function apiKeyFromField(value) {
  var t = String(value == null ? "" : value).trim();
  return t === "" ? null : t;
}

function initialTab(stored, existing) {
  var ids = existing || TAB_IDS;
  return stored && ids.indexOf(stored) >= 0 ? stored : ids[0];
}

function isDarkTheme(theme, systemDark) { return theme === "dark" || (theme !== "light" && !!systemDark); }

// ---- status line ----

// The status text of a dictation event; null for an event without a stage,
// which leaves the line as it is.
function dictationStatusText(ev) {
  var e = ev || {};
  if (typeof e.stage !== "string" || e.stage === "") return null;
  var text;
  switch (e.stage) {
    case "started": text = "● запись — говорите (повтор хоткея = стоп)"; break;
    case "chunk": text = "● запись — распознаю на ходу (повтор хоткея = стоп)"; break;
    case "recognizing": text = "⏳ распознавание…"; break;
    case "polishing": text = "✨ полировка…"; break;
    case "done": text = "✓ вставлено"; break;
    case "error": text = "✗ " + (e.error || ""); break;
    default: text = String(e.stage);
  }
  if (e.stage === "done") {
    if (e.paste_note) text = "📋 " + e.paste_note;
    else if (e.polish_error) text = "✓ вставлено без полировки (" + e.polish_error + ")";
  }
  return text;
}

// ---- hotkey ----

var MAC_MODIFIER_NAMES = { Alt: "⌥ Option", Command: "⌘ Command", Control: "⌃ Control", Shift: "⇧ Shift", Super: " ⊞ Super" };
var MODIFIER_KEYS = ["Shift", "Control", "Alt", "Meta", "CapsLock", "Fn", "Super", "OS", "Hyper", "AltGraph"];
var BARE_KEY_HINT = "нужен модификатор (Alt/Control/Super/Shift) + клавиша — или голая F1–F19";

function isMacPlatform(platform) { return /mac/i.test(String(platform || "")); }

function prettyCombo(combo, platform) {
  var mac = isMacPlatform(platform);
  return String(combo == null ? "" : combo).split("+").map(function (part) {
    return mac && MAC_MODIFIER_NAMES[part] ? MAC_MODIFIER_NAMES[part] : part;
  }).join(" + ");
}

// The key of a key press as a hotkey names it. Letters and digits come from
// the key's position (event.code), so that the layout in use does not
// change them: Alt+D stays Alt+D on a Russian layout, where the key types
// "в". Other printable keys take the name of their position too ("Space",
// "Backquote"); named keys keep their names ("F5", "ArrowUp", "Enter").
function hotkeyKeyName(key, code) {
  var c = String(code || "");
  var m = /^Key([A-Z])$/.exec(c) || /^Digit([0-9])$/.exec(c);
  if (m) return m[1];
  var k = String(key == null ? "" : key);
  if (k.length === 1 || k === "Unidentified" || k === "") return c !== "" ? c : k.toUpperCase();
  return k;
}

function isBareFunctionKey(name) { return /^F([1-9]|1[0-9])$/.test(name); }

// What a key press means while the hotkey button listens:
// {kind: "ignore"} for a modifier alone, {kind: "refuse", message} for a
// bare key other than F1-F19, {kind: "combo", combo} otherwise. The Meta
// key is Super here (Command on a Mac).
function captureKeyEvent(ev, platform) {
  if (MODIFIER_KEYS.indexOf(ev.key) >= 0) return { kind: "ignore" };
  var mods = [];
  if (ev.altKey) mods.push("Alt");
  if (ev.ctrlKey) mods.push("Control");
  if (ev.metaKey) mods.push(isMacPlatform(platform) ? "Command" : "Super");
  if (ev.shiftKey) mods.push("Shift");
  var key = hotkeyKeyName(ev.key, ev.code);
  if (mods.length === 0) {
    if (isBareFunctionKey(key)) return { kind: "combo", combo: key };
    return { kind: "refuse", message: BARE_KEY_HINT };
  }
  return { kind: "combo", combo: mods.concat([key]).join("+") };
}

function hotkeyCheckedText(combo, result, platform) {
  return prettyCombo(combo, platform) + (result === true ? " ✓ свободно" : "");
}

function hotkeyBusyText(combo, error, platform) {
  return prettyCombo(combo, platform) + " ✗ занято: " + String(error).slice(0, 60);
}

// ---- language-model service ----

function isFastModel(name) { return /^(deepseek|glm|gemini|qwen|gpt-|o[1-9])/i.test(String(name)); }

function modelOptionText(name) { return isFastModel(name) ? name + "   ⇅" : name; }

// ---- benchmark ----

function fmt1(n) { return Number(n).toFixed(1); }

function benchRows(r) {
  var rows = [["Ролик", fmt1(r.audio_seconds) + " с"]];
  if (r.model_load_ms != null) rows.push(["Загрузка модели в память", fmt1(r.model_load_ms / 1000) + " с (однократно при старте)"]);
  if (r.infer_ms != null) rows.push(["Распознавание", fmt1(r.infer_ms / 1000) + " с"]);
  if (r.realtime_factor != null) rows.push(["Скорость", fmt1(r.realtime_factor) + "× реального времени"]);
  rows.push(["Память приложения", Math.round(r.ram_used_mb) + " МБ"]);
  if (r.api_ms != null)
    rows.push(["Отклик API полировки",
      fmt1(r.api_ms / 1000) + " с " + (r.api_ok ? "✓" : "✗ " + String(r.api_error || "").slice(0, 60))]);
  return rows;
}

// ---- time ----

function pad2(n) { return (n < 10 ? "0" : "") + n; }

// The local time as DD.MM.YYYY HH:MM.
function updNowStr(now) {
  var d = now || new Date();
  return pad2(d.getDate()) + "." + pad2(d.getMonth() + 1) + "." + d.getFullYear() + " " + pad2(d.getHours()) + ":" +
    pad2(d.getMinutes());
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = { TAB_IDS: TAB_IDS, modeFromConfig: modeFromConfig, languageFromConfig: languageFromConfig,
    fileButtonFromConfig: fileButtonFromConfig, idleMinutesOption: idleMinutesOption, idleSecondsFromForm: idleSecondsFromForm,
    buildCfg: buildCfg, apiKeyFromField: apiKeyFromField, initialTab: initialTab, isDarkTheme: isDarkTheme,
    dictationStatusText: dictationStatusText, prettyCombo: prettyCombo, hotkeyKeyName: hotkeyKeyName,
    captureKeyEvent: captureKeyEvent, hotkeyCheckedText: hotkeyCheckedText, hotkeyBusyText: hotkeyBusyText,
    BARE_KEY_HINT: BARE_KEY_HINT, isFastModel: isFastModel, modelOptionText: modelOptionText, benchRows: benchRows,
    updNowStr: updNowStr };
}
