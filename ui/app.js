// The settings page frame: the bridge, tabs, theme, status line, loading
// and saving the settings, exit and the folding help texts. Each tab's
// script (settings_*.js, loaded after this one) adds its part with
// settingsPart(); the page starts once every script has run.
"use strict";

// ---- bridge ----

function talvaneBridge() { return window.__TALVANE__ || null; }

function invoke(name, args) {
  var b = talvaneBridge();
  if (!b || typeof b.invoke !== "function") return Promise.reject("нет связи с приложением");
  try { return Promise.resolve(b.invoke(name, args || {})); } catch (e) { return Promise.reject(e); }
}

// Registers a handler for a back-end event; a bridge without events leaves
// the page working without them.
function listenEvent(name, handler) {
  var b = talvaneBridge();
  if (!b || typeof b.listen !== "function") return false;
  try { Promise.resolve(b.listen(name, handler)).catch(function () {}); } catch (e) { return false; }
  return true;
}

function errText(e) { return typeof e === "string" ? e : String(e); }

// The states this page draws from answers (newest_answers.js). Reads:
// "form" (the fields of the form; "field:<id>" per field and "hotkey" are
// the user's edits, which a load keeps), "form-extras" (the rest of a
// load: the GPU hint, start at login, the key state, the model list),
// "model-list", "key-field", "status", "models" and "download" (the
// speech-models panel and its download block), "models-action", "notice",
// "message", "changelog", "upd-versions" and "upd-available" (the update
// check's two fields; a finished update download speaks for the latter). Writes, whose answers are never dropped:
// "autostart", "skin", "pill-design", "models", "download",
// "download-cancel", "manual-path".
var answers = newestAnswers();

// ---- small DOM helpers ----

function $(id) { return document.getElementById(id); }

function setText(id, text) { var e = typeof id === "string" ? $(id) : id; if (e) e.textContent = text == null ? "" : String(text); }

function show(el, on) {
  var e = typeof el === "string" ? $(el) : el;
  if (e) e.classList.toggle("hidden", !on);
}

function make(tag, className, text) {
  var e = document.createElement(tag);
  if (className) e.className = className;
  if (text != null) e.textContent = String(text);
  return e;
}

function setBadge(el, cls, text) {
  var e = typeof el === "string" ? $(el) : el;
  if (!e) return;
  e.className = cls;
  e.textContent = text;
}

// A button that asks for a second press: the first press calls arm() and
// answers false; a second one within ms answers true. Either way, or when
// time is up, disarm() restores the button.
function twoStep(ms, arm, disarm) {
  var state = { armed: false, timer: null };
  state.disarm = function () {
    if (state.timer) clearTimeout(state.timer);
    state.timer = null;
    state.armed = false;
    disarm();
  };
  state.press = function () {
    if (state.armed) {
      state.disarm();
      return true;
    }
    state.armed = true;
    arm();
    if (state.timer) clearTimeout(state.timer);
    state.timer = setTimeout(state.disarm, ms);
    return false;
  };
  return state;
}

// ---- local storage ----

function storageGet(key) { try { return window.localStorage.getItem(key); } catch (e) { return null; } }
function storageSet(key, value) { try { window.localStorage.setItem(key, value); } catch (e) {} }
function storageRemove(key) { try { window.localStorage.removeItem(key); } catch (e) {} }

// ---- parts ----

var settingsParts = [];

// part: {wire(), start: [{at, run}], config(cfg)}; start steps of all parts
// run by their place in the page's start order:
// 10 tab, 20 update check, 30 models, 40 model notice, 50 settings,
// 60 skins and designs, 70 status line, 80 messages.
function settingsPart(part) { settingsParts.push(part); }

// ---- theme ----

function storedTheme() { return storageGet("talvane_theme") || "auto"; }

function systemPrefersDark() {
  try { return !!(window.matchMedia && window.matchMedia("(prefers-color-scheme: dark)").matches); } catch (e) { return false; }
}

function applyModeDark() {
  if (isDarkTheme(storedTheme(), systemPrefersDark())) document.documentElement.setAttribute("data-mode-dark", "");
  else document.documentElement.removeAttribute("data-mode-dark");
}

function applyTheme(t) {
  storageSet("talvane_theme", t);
  applyModeDark();
}

function watchSystemTheme() {
  try {
    var q = window.matchMedia("(prefers-color-scheme: dark)");
    if (q.addEventListener) q.addEventListener("change", applyModeDark);
    else if (q.addListener) q.addListener(applyModeDark);
  } catch (e) {}
}

// ---- tabs ----

function showTab(id) {
  document.querySelectorAll(".tabpage").forEach(function (p) { p.classList.toggle("hidden", p.dataset.tab !== id); });
  document.querySelectorAll(".nav-item").forEach(function (b) { b.classList.toggle("active", b.dataset.tab === id); });
  storageSet("talvane_tab", id);
}

function showInitialTab() {
  var ids = Array.prototype.map.call(document.querySelectorAll(".tabpage"), function (p) { return p.dataset.tab; });
  showTab(initialTab(storageGet("talvane_tab"), ids));
}

// ---- status line ----

function refreshStatus() {
  return answers.take(answers.ask("status"), invoke("cmd_status"))
    .then(function (text) { setText("status", text); }, function () {});
}

function onDictationEvent(ev) {
  var text = dictationStatusText((ev && ev.payload) || {});
  if (text === null) return;
  answers.touch("status");
  setText("status", text);
}

// ---- save result ----

function flashSaveResult(msg) {
  setText("save_result", msg);
  setTimeout(function () { if ($("save_result").textContent === msg) setText("save_result", ""); }, 2500);
}

// ---- settings ----

var configHooks = [];  // later parts: function (cfg, picks) run as soon as a load's settings arrive
var formLoaded = false;  // the settings reached the form once; until then Save has nothing to send
var loadedConfig = null;  // the settings of the last load

// The fields of the form the user edits, each a state of its own
// ("field:<id>", newest_answers.js): typing, ticking or choosing in one
// touches it, so a load asked before keeps the user's value there.
var FORM_FIELDS = ["polish_enabled", "polish_mode", "polish_idle_unload", "polish_idle_min", "base_url", "model",
  "disable_thinking", "profiles", "whisper_model_path", "language", "auto_paste", "use_gpu", "stream_asr",
  "key_enter_finish", "key_esc_cancel", "file_transcribe_button"];

function fieldState(id) { return "field:" + id; }

// A ticket of every field and the hotkey: what the user edits after it was
// taken stays as the user left it.
function formEdits() { return answers.watch(FORM_FIELDS.map(fieldState).concat(["hotkey"])); }

function onFieldEdited(ev) {
  var target = ev.target;
  if (!target || !target.closest) return;
  if (target.closest("#profiles")) { answers.touch(fieldState("profiles")); return; }
  if (FORM_FIELDS.indexOf(target.id) < 0) return;
  answers.touch(fieldState(target.id));
  // choosing a mode switches polishing on or off as well
  if (target.id === "polish_mode") answers.touch(fieldState("polish_enabled"));
}

// Fills each field the user has not edited since `edits` was taken.
function fillForm(cfg, edits) {
  function untouched(id) { return answers.current(edits, fieldState(id)); }
  if (untouched("polish_enabled")) {
    $("polish_enabled").checked = !!cfg.polish_enabled;
    refreshPolishCaption();
  }
  if (untouched("polish_mode")) {
    $("polish_mode").value = modeFromConfig(cfg.polish_mode);
    checkPcsWarning();
  }
  var idle = Number(cfg.polish_idle_unload_s) || 0;
  if (untouched("polish_idle_unload")) $("polish_idle_unload").checked = idle > 0;
  if (idle > 0 && untouched("polish_idle_min")) $("polish_idle_min").value = String(idleMinutesOption(idle));
  if (untouched("base_url")) $("base_url").value = cfg.base_url == null ? "" : cfg.base_url;
  if (untouched("disable_thinking")) $("disable_thinking").checked = !!cfg.disable_thinking;
  var stored = Array.isArray(cfg.polish_profiles) ? cfg.polish_profiles : [];
  if (untouched("profiles")) renderProfiles(stored);
  // cards added before the first load come after the stored ones, which a save then keeps too
  else if (!formLoaded) renderProfiles(stored, profileCards());
  if (untouched("whisper_model_path")) $("whisper_model_path").value = cfg.whisper_model_path == null ? "" : cfg.whisper_model_path;
  if (untouched("language")) $("language").value = languageFromConfig(cfg.language);
  if (untouched("auto_paste")) $("auto_paste").checked = !!cfg.auto_paste;
  if (untouched("use_gpu")) $("use_gpu").checked = !!cfg.use_gpu;
  if (untouched("stream_asr")) $("stream_asr").checked = !!cfg.stream_asr;
  if (untouched("key_enter_finish")) $("key_enter_finish").checked = !!cfg.enter_finishes;
  if (untouched("key_esc_cancel")) $("key_esc_cancel").checked = !!cfg.esc_cancels;
  if (untouched("file_transcribe_button")) $("file_transcribe_button").checked = fileButtonFromConfig(cfg.file_transcribe_button);
  if (untouched("model")) setCurrentModel(cfg.model == null ? "" : String(cfg.model));
  if (answers.current(edits, "hotkey")) {
    // a capture from before is given up: its check no longer answers
    answers.touch("hotkey");
    endHotkeyCapture();
    setHotkey(cfg.hotkey || "Alt+D");
  } else if (hotkeyCapturing) {
    currentHotkey = cfg.hotkey || "Alt+D";  // a save sends the stored one until the capture is checked
  }
}

// Loads the settings into the form. A newer load, or a save sent after it
// was asked, supersedes the form part: it then stops and rejects with the
// superseded mark. Fields the user edited after `edits` was taken (by
// default: when the load is asked) keep the user's values. The skin and
// design choices and start at login are learnt as soon as their answers
// come; a save does not stop them.
async function loadConfig(edits) {
  var load = answers.ask(["form", "form-extras"]);
  edits = edits || formEdits();
  var picks = answers.watch(["autostart", "skin", "pill-design"]);
  var cfg = await answers.take(load, invoke("cmd_get_config"), "form-extras");
  if (!cfg || typeof cfg !== "object") throw "настройки не прочитаны";
  configHooks.forEach(function (hook) { try { hook(cfg, picks); } catch (e) {} });
  if (!answers.current(load, "form")) throw SUPERSEDED;
  loadedConfig = cfg;
  fillForm(cfg, edits);
  formLoaded = true;
  try {
    show("gpu_hint", (await answers.take(load, invoke("cmd_asr_loaded"), "form-extras")) === true);
  } catch (e) {
    if (isSuperseded(e)) throw e;
  }
  await loadAutostart(load, picks);
  var hasKey = await answers.take(load, invoke("cmd_has_api_key"), "form-extras");
  showKeyState(hasKey === true);
  await answers.take(load, showStoredModel(load, edits, hasKey === true), "form-extras");
  if (answers.current(edits, fieldState("whisper_model_path"))) $("wd_advanced").open = String(cfg.whisper_model_path || "").trim() !== "";
  wdRefresh();
  return cfg;
}

function formValues() {
  return {
    polish_enabled: $("polish_enabled").checked,
    polish_mode: $("polish_mode").value,
    polish_idle_unload: $("polish_idle_unload").checked,
    polish_idle_min: $("polish_idle_min").value,
    base_url: $("base_url").value,
    model: modelForSave(),
    disable_thinking: $("disable_thinking").checked,
    whisper_model_path: $("whisper_model_path").value,
    language: $("language").value,
    hotkey: currentHotkey,
    auto_paste: $("auto_paste").checked,
    use_gpu: $("use_gpu").checked,
    stream_asr: $("stream_asr").checked,
    key_enter_finish: $("key_enter_finish").checked,
    key_esc_cancel: $("key_esc_cancel").checked,
    file_transcribe_button: $("file_transcribe_button").checked,
    polish_profiles: collectProfiles()
  };
}

// Runs a command that changes the stored settings (saving, deleting the
// key): its answer is shown, the key field emptied and hidden, `changed`
// run when given, and the form reloaded; the answer goes away 2500 ms
// later. A failure stays on screen. A load of the form asked before the
// command shows settings it replaces, so it is superseded as the command
// goes out; the fields the user edits from then on keep the user's values.
async function changeSettings(name, args, changed) {
  answers.touch("form");
  var edits = formEdits();
  var text = null;
  try {
    text = await invoke(name, args);
    setText("save_result", text);
    resetKeyField();
    if (changed) changed();
    await loadConfig(edits);
    flashSaveResult($("save_result").textContent);
  } catch (e) {
    // A newer change reloads the form itself.
    if (isSuperseded(e)) { flashSaveResult(String(text)); return; }
    setText("save_result", "Ошибка: " + errText(e));
    // The change superseded a first load that had not filled the form yet.
    if (!formLoaded) loadConfig().catch(function () {});
  }
}

// Sends only what the page has loaded or the user has set: nothing before
// the settings have reached the form (the back end would store the form's
// blanks). A switch away from the manual model file still on its way
// decides that field, so the save goes out after its answer.
async function saveSettings() {
  if (!formLoaded) { setText("save_result", "настройки ещё не загружены"); return; }
  if (currentHotkey == null) { setText("save_result", "назначьте свободный хоткей"); return; }
  await answers.idle("manual-path");
  // The manual model file may have changed: the speech-models panel asks
  // its status again.
  await changeSettings("cmd_save_config", { cfg: buildCfg(formValues()), apiKey: apiKeyFromField($("api_key").value) },
    modelsRefresh);
}

function exitApp() {
  invoke("cmd_exit").catch(function (e) { setText("save_result", "Ошибка выхода: " + errText(e)); });
}

// ---- folding help ----

function onInfoClick(ev) {
  var target = ev.target && ev.target.closest ? ev.target.closest("button.info") : null;
  if (!target) return;
  ev.preventDefault();
  var row = target.closest(".rowline");
  if (row) row.classList.toggle("folded");
}

// ---- start ----

settingsPart({
  wire: function () {
    document.querySelectorAll(".nav-item").forEach(function (b) {
      b.addEventListener("click", function () { showTab(b.dataset.tab); });
    });
    document.addEventListener("click", onInfoClick);
    $("btn_save").addEventListener("click", saveSettings);
    document.addEventListener("input", onFieldEdited, true);
    document.addEventListener("change", onFieldEdited, true);
    $("btn_add_profile").addEventListener("click", function () { answers.touch(fieldState("profiles")); });
    $("profiles").addEventListener("click", function (ev) {
      if (ev.target && ev.target.closest && ev.target.closest(".pf-del")) answers.touch(fieldState("profiles"));
    }, true);
    $("app_exit").addEventListener("click", exitApp);
    watchSystemTheme();
    listenEvent("dictation", onDictationEvent);
  },
  start: [
    { at: 10, run: showInitialTab },
    { at: 50, run: function () { return loadConfig(); } },
    { at: 70, run: function () { refreshStatus(); setInterval(refreshStatus, 3000); } }
  ]
});

function startPage() {
  settingsParts.forEach(function (p) { if (p.wire) p.wire(); });
  applyModeDark();
  var steps = [];
  settingsParts.forEach(function (p) { (p.start || []).forEach(function (s) { steps.push(s); }); });
  steps.sort(function (a, b) { return a.at - b.at; });
  steps.forEach(function (s) {
    try { Promise.resolve(s.run()).catch(function () {}); } catch (e) { setTimeout(function () { throw e; }); }
  });
}

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", startPage);
else setTimeout(startPage, 0);
