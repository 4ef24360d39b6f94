// The dictation tab: the hotkey's capture and check, start at login.
"use strict";

var currentHotkey = "Alt+D";  // null after a capture whose check failed
var hotkeyListening = false;
var hotkeyCapturing = false;  // from the capture's click until its check answers: a save sends the stored hotkey

function pagePlatform() { return (navigator && (navigator.platform || navigator.userAgent)) || ""; }

function setHotkey(combo) {
  currentHotkey = combo;
  setText("btn_hotkey", prettyCombo(combo, pagePlatform()));
}

// A capture supersedes the check of an earlier one and the hotkey of a
// settings load asked before it.
function startHotkeyCapture() {
  answers.touch("hotkey");
  hotkeyCapturing = true;
  hotkeyListening = true;
  setText("btn_hotkey", "зажмите сочетание…");
  $("btn_hotkey").classList.add("listening");
}

// A settings load replaced the hotkey a capture was for: the capture ends
// with it, so the button stops taking the keys typed elsewhere.
function endHotkeyCapture() {
  hotkeyCapturing = false;
  hotkeyListening = false;
  $("btn_hotkey").classList.remove("listening");
}

async function onCaptureKey(ev) {
  if (!hotkeyListening) return;
  ev.preventDefault();
  ev.stopPropagation();
  var platform = pagePlatform();
  var r = captureKeyEvent(ev, platform);
  if (r.kind === "ignore") return;
  if (r.kind === "refuse") { setText("btn_hotkey", r.message); return; }
  hotkeyListening = false;
  var button = $("btn_hotkey");
  button.classList.remove("listening");
  setText(button, prettyCombo(r.combo, platform) + " — проверяю…");
  var check = answers.ask("hotkey");
  hotkeyCapturing = true;
  try {
    var ok = await answers.take(check, invoke("cmd_check_hotkey", { combo: r.combo }));
    hotkeyCapturing = false;
    currentHotkey = r.combo;
    setText(button, hotkeyCheckedText(r.combo, ok, platform));
  } catch (e) {
    if (isSuperseded(e)) return;
    hotkeyCapturing = false;
    currentHotkey = null;
    setText(button, hotkeyBusyText(r.combo, errText(e), platform));
  }
}

var autostartFailed = false;  // the newest tick failed: its reason stays beside the box

function showAutostart(on) {
  $("autostart_toggle").checked = on;
  if (!autostartFailed) setText("autostart_state", on ? "(вкл)" : "(выкл)");
}

// Part of a settings load (`load`): what the back end holds, shown unless
// a tick is still on its way (`picks`, newest_answers.js).
async function loadAutostart(load, picks) {
  try {
    var on = await answers.take(load, invoke("cmd_autostart_get"), "form-extras");
    var seen = answers.learn(picks, "autostart", on === true);
    if (seen.draw) showAutostart(seen.held);
  } catch (e) {
    if (isSuperseded(e)) throw e;
  }
}

// Asks the back end again (a tick failed before the page knew the state).
async function reloadAutostart() {
  var picks = answers.watch("autostart");
  try {
    var seen = answers.learn(picks, "autostart", (await invoke("cmd_autostart_get")) === true);
    if (seen.draw) showAutostart(seen.held);
  } catch (e) {
    // the box stays as it is
  }
}

// Every tick is a write: each answer, also one for an earlier tick, tells
// what the back end holds; the newest answer, or the last one on its way,
// puts it on screen. A failed newest tick shows its reason.
async function onAutostartChange() {
  var enable = $("autostart_toggle").checked;
  autostartFailed = false;
  var o = await answers.write("autostart", invoke("cmd_autostart_set", { enable: enable }), function () { return enable; });
  if (o.draw) showAutostart(o.held);
  if (o.reload) reloadAutostart();
  if (!o.ok && o.newest) {
    if (!o.known) $("autostart_toggle").checked = !enable;
    autostartFailed = true;
    setText("autostart_state", "ошибка: " + errText(o.error));
  }
}

settingsPart({
  wire: function () {
    $("btn_hotkey").addEventListener("click", startHotkeyCapture);
    window.addEventListener("keydown", onCaptureKey, true);
    $("autostart_toggle").addEventListener("change", onAutostartChange);
  }
});
