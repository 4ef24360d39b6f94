// The dictation tab: the hotkey's capture and check, start at login.
"use strict";

var currentHotkey = "Alt+D";  // null after a capture whose check failed
var hotkeyListening = false;

function pagePlatform() { return (navigator && (navigator.platform || navigator.userAgent)) || ""; }

function setHotkey(combo) {
  currentHotkey = combo;
  setText("btn_hotkey", prettyCombo(combo, pagePlatform()));
}

// A capture supersedes the check of an earlier one and the hotkey of a
// settings load asked before it.
function startHotkeyCapture() {
  answers.touch("hotkey");
  hotkeyListening = true;
  setText("btn_hotkey", "зажмите сочетание…");
  $("btn_hotkey").classList.add("listening");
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
  try {
    var ok = await answers.take(check, invoke("cmd_check_hotkey", { combo: r.combo }));
    currentHotkey = r.combo;
    setText(button, hotkeyCheckedText(r.combo, ok, platform));
  } catch (e) {
    if (isSuperseded(e)) return;
    currentHotkey = null;
    setText(button, hotkeyBusyText(r.combo, errText(e), platform));
  }
}

function showAutostart(on) {
  $("autostart_toggle").checked = on;
  setText("autostart_state", on ? "(вкл)" : "(выкл)");
}

// Part of a settings load (`load`); a tick made after the load was asked
// (`picks`) keeps the box as the user set it.
async function loadAutostart(load, picks) {
  try {
    var on = await answers.take(load, invoke("cmd_autostart_get"), "form");
    if (answers.current(picks, "autostart")) showAutostart(on === true);
  } catch (e) {
    if (isSuperseded(e)) throw e;
  }
}

// Every tick asks anew: the answer for an earlier tick is dropped.
async function onAutostartChange() {
  var box = $("autostart_toggle");
  var enable = box.checked;
  var request = answers.ask("autostart");
  try {
    await answers.take(request, invoke("cmd_autostart_set", { enable: enable }));
    setText("autostart_state", enable ? "(вкл)" : "(выкл)");
  } catch (e) {
    if (isSuperseded(e)) return;
    box.checked = !enable;
    setText("autostart_state", "ошибка: " + errText(e));
  }
}

settingsPart({
  wire: function () {
    $("btn_hotkey").addEventListener("click", startHotkeyCapture);
    window.addEventListener("keydown", onCaptureKey, true);
    $("autostart_toggle").addEventListener("change", onAutostartChange);
  }
});
