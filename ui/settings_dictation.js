// The dictation tab: the hotkey's capture and check, start at login.
"use strict";

var currentHotkey = "Alt+D";  // null after a capture whose check failed
var hotkeyListening = false;
var hotkeyCaptureGen = 0;  // every capture takes a number; a check answer for an older one is dropped

function pagePlatform() { return (navigator && (navigator.platform || navigator.userAgent)) || ""; }

function setHotkey(combo) {
  currentHotkey = combo;
  setText("btn_hotkey", prettyCombo(combo, pagePlatform()));
}

function startHotkeyCapture() {
  hotkeyCaptureGen++;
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
  var gen = hotkeyCaptureGen;
  try {
    var ok = await invoke("cmd_check_hotkey", { combo: r.combo });
    if (gen !== hotkeyCaptureGen) return;
    currentHotkey = r.combo;
    setText(button, hotkeyCheckedText(r.combo, ok, platform));
  } catch (e) {
    if (gen !== hotkeyCaptureGen) return;
    currentHotkey = null;
    setText(button, hotkeyBusyText(r.combo, errText(e), platform));
  }
}

function showAutostart(on) {
  $("autostart_toggle").checked = on;
  setText("autostart_state", on ? "(вкл)" : "(выкл)");
}

async function loadAutostart() {
  try { showAutostart((await invoke("cmd_autostart_get")) === true); } catch (e) {}
}

async function onAutostartChange() {
  var box = $("autostart_toggle");
  var enable = box.checked;
  try {
    await invoke("cmd_autostart_set", { enable: enable });
    setText("autostart_state", enable ? "(вкл)" : "(выкл)");
  } catch (e) {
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
