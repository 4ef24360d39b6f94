// The recording pill: what a user watches during a dictation or a file
// transcription. Everything it shows comes from back-end events
// ("dictation", "rec-level", "rec-hint", "file-transcribe",
// "model-notice-changed"); every action is a back-end command. It never
// shows, hides or moves its own window.
//
// All display changes go through the current view layer (`design`): the
// built-in one works on the page's own markup inside #pd-root, and finds
// each element by its data-role, so that other designs can replace the
// markup. Other designs and skins: pill_designs.js.
"use strict";

var BARS = 72;
var LEVEL_FLOOR = 0.04;
var LISTENING = "Слушаю…";
var WAVE_FALLBACK = "#6f9bff";
var PILL_FILE_LABEL = "Расшифровать аудио- или видеофайл";
var PILL_FILE_TITLE = "Расшифровать файл (MP3, WAV, M4A, AAC, FLAC, AIFF, CAF, MP4, MOV)";
var PILL_POLISH_TITLE = "Полировка: вкл/выкл (только эта диктовка)";
var DRAG_ALPHA_THRESHOLD = 128;

// ---- Pure rules ----------------------------------------------------------

// Elapsed time: "0:59", "1:00", "1:02:05".
function fmtDur(ms) {
  var s = Math.floor(Math.max(0, Number(ms) || 0) / 1000);
  var h = Math.floor(s / 3600);
  var m = Math.floor((s % 3600) / 60);
  var sec = String(s % 60).padStart(2, "0");
  if (h > 0) return h + ":" + String(m).padStart(2, "0") + ":" + sec;
  return m + ":" + sec;
}

// The blink factor designs use for blinking strokes: 0 … 1.
function blinkFactor(now) {
  return 0.5 + 0.5 * Math.sin(now / 240);
}

function nonBlank(value) {
  return typeof value === "string" && value.trim() !== "";
}

function shortFileName(name, max) {
  var limit = typeof max === "number" && max > 0 ? Math.floor(max) : 20;
  var text = (name === null || name === undefined ? "" : String(name)).trim();
  if (!text) return "файла";
  var chars = Array.from(text);
  if (chars.length <= limit) return text;
  return chars.slice(0, Math.max(0, limit - 1)).join("") + "…";
}

function fileBaseName(path) {
  var text = path === null || path === undefined ? "" : String(path);
  var cut = Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\"));
  return cut < 0 ? text : text.slice(cut + 1);
}

// A percentage rounded half up: 42.5 gives 43.
function roundPercent(progress) {
  return Math.floor(progress + 0.5);
}

function isFiniteNumber(value) {
  return typeof value === "number" && Number.isFinite(value);
}

// The status text of a file job's stage; "" leaves the text as it is.
function fileStageText(payload) {
  var p = payload && typeof payload === "object" ? payload : {};
  var name = shortFileName(p.name, 20);
  switch (p.stage) {
    case "decoding":
      return "Чтение файла… " + name;
    case "transcribing":
      // A shortened name already ends with the ellipsis.
      return "Расшифровка " + name + (name.endsWith("…") ? "" : "…") +
        (isFiniteNumber(p.progress) ? " " + roundPercent(p.progress) + "%" : "");
    case "polishing":
      return "Полировка…";
    case "done": {
      var text = nonBlank(p.paste_note) ? p.paste_note : "Готово — текст в буфере";
      if (typeof p.saved_to === "string" && p.saved_to !== "")
        text += "; сохранено: " + shortFileName(fileBaseName(p.saved_to), 20);
      return text;
    }
    case "error":
      return nonBlank(p.error) ? p.error : "Ошибка расшифровки";
    default:
      return "";
  }
}

// The bar's percentage: recognition's own while transcribing, a full bar
// while a finished job's result is on screen; otherwise none (the sliding
// segment of work whose length is unknown).
function fileStageProgress(payload) {
  var p = payload && typeof payload === "object" ? payload : {};
  if (p.stage === "done") return 100;
  return p.stage === "transcribing" ? p.progress : null;
}

function fileStageHint(payload) {
  var p = payload && typeof payload === "object" ? payload : {};
  if (p.stage === "error") return true;
  return p.stage === "done" && nonBlank(p.paste_note);
}

// How much of the progress bar to fill: a known percentage fills from the
// left; without one a quarter-width segment slides across every 1400 ms.
function fileProgressFill(progress, nowMs) {
  if (isFiniteNumber(progress)) return { frac: Math.min(100, Math.max(0, progress)) / 100, segX: null };
  var now = isFiniteNumber(nowMs) ? nowMs : 0;
  return { frac: 0.25, segX: ((now % 1400) / 1400) * 1.3 - 0.15 };
}

function baseWaveKeepVisible(widthPx, minPx) {
  var min = typeof minPx === "number" && minPx > 0 ? minPx : 40;
  return widthPx >= min;
}

function pillFileFallbackVisible(kind, rolePresent, pillVisible, btnWanted) {
  if (!pillVisible || !btnWanted) return false;
  if (kind === "built-in") return false;
  return !rolePresent;
}

function pillPolishFallbackVisible(kind, rolePresent, pillVisible) {
  return !!pillVisible && kind === "package" && !rolePresent;
}

// What the pill knows of a file job, field by field. Each field-state
// names the job's fields it holds: the stage with what an end says, the
// file's name, recognition's progress.
var FILE_FIELDS = {
  "file.stage": ["stage", "error", "paste_note", "saved_to"],
  "file.name": ["name"],
  "file.progress": ["progress"]
};

function noFileJob() {
  return { stage: null, error: null, paste_note: null, saved_to: null, name: null, progress: null };
}

// The field-states a file-transcribe event speaks for. "decoding" starts a
// job, so it says all of it (no progress yet, no end); every other stage
// speaks for the stage and the end it carries, and for the name and the
// progress only when it carries them.
function fileEventFields(payload) {
  var p = payload && typeof payload === "object" ? payload : {};
  if (p.stage === "decoding") return Object.keys(FILE_FIELDS);
  var fields = ["file.stage"];
  if (nonBlank(p.name)) fields.push("file.name");
  if ("progress" in p) fields.push("file.progress");
  return fields;
}

// `known` with the given field-states taken from `source` (an event's
// payload or a state answer; null: no job).
function withFileFields(known, source, fields) {
  var out = {};
  for (var key in known) out[key] = known[key];
  var s = source && typeof source === "object" ? source : {};
  fields.forEach(function (field) {
    FILE_FIELDS[field].forEach(function (key) {
      out[key] = s[key] === undefined ? null : s[key];
    });
  });
  return out;
}

function isFileWorkingStage(stage) {
  return stage === "decoding" || stage === "transcribing" || stage === "polishing";
}

// The notice the pill's dot stands for, or null.
function modelNoticeDotState(pendingSnap, pillVisible) {
  if (!pillVisible) return null;
  if (!pendingSnap || typeof pendingSnap !== "object") return null;
  var notice = "pending" in pendingSnap ? pendingSnap.pending : pendingSnap;
  if (!notice || typeof notice !== "object") return null;
  return normalizeModelNotice(notice);
}

// The paste could not be made: the text is on the clipboard, and the
// display lacks the XTest extension that the paste keystroke needs.
var PASTE_NOTE_HINT = "Текст в буфере — нет расширения XTest";

// ---- Bridge ----------------------------------------------------------------

var bridge = typeof window !== "undefined" && window.__TALVANE__ ? window.__TALVANE__ : null;

// A command's answer; every failure (an error answer, no bridge) rejects.
function call(name, args) {
  try {
    if (!bridge || typeof bridge.invoke !== "function") return Promise.reject(new Error("no bridge"));
    return Promise.resolve(bridge.invoke(name, args || {}));
  } catch (e) {
    return Promise.reject(e);
  }
}

// A command whose failure leaves the page as it is.
function fire(name) {
  call(name).catch(function () {});
}

function listenTo(event, handler) {
  if (!bridge || typeof bridge.listen !== "function") return;
  try {
    Promise.resolve(bridge.listen(event, function (e) {
      handler(e && typeof e === "object" ? e.payload : undefined);
    })).catch(function () {});
  } catch (e) { /* the page works without events */ }
}

// ---- Page state --------------------------------------------------------------

var hist = [];
var mode = "listening";
var view = { label: LISTENING, timer: "", hint: false, state: "listening" };
var hintMode = false;
// A recording has been drawn (listening or its hint) since the page loaded
// or last showed that nothing runs.
var recordingDrawn = false;
var polishOn = false;
var timer = { handle: null, start: null };
var waveColor = null;
var fileBtnAllowed = true;
var fileMode = false;
// The file job as far as events and answers have told it (FILE_FIELDS):
// only its first stage carries the name, and only recognition the progress.
var fileJob = noFileJob();
var modelNoticePending = null;
var lastPillId = "default";
var pillPkgW = 0;
var pillHitBuf = null;
var pillHitKey = "";
var darkQuery = null;
var baseRootHTML = "";
// The states the pill draws from answers (newest_answers.js): "recording"
// (whether a dictation records; touched by "dictation" stages other than
// "chunk", "rec-hint", sound ending a hint and every "file-transcribe"),
// the file job's "file.stage", "file.name" and "file.progress" (one read
// fills all three; an event touches those it carries, FILE_FIELDS),
// "timer" (the start time), "polish" (the toggle: a write, whose held
// value the start and end of a dictation or file job and the cross set as
// facts), "skin", "design" and "notice".
var answers = newestAnswers();

function pdRoot() {
  return document.getElementById("pd-root");
}

function roleEl(name) {
  var root = pdRoot();
  return root ? root.querySelector('[data-role="' + name + '"]') : null;
}

function waveEl() {
  return roleEl("wave");
}

function clearHist() {
  hist.length = 0;
  for (var i = 0; i < BARS; i++) hist.push(LEVEL_FLOOR);
}

function toggleClass(el, name, on) {
  if (el) el.classList.toggle(name, !!on);
}

// The root's custom property, trimmed; the fallback when it is empty or
// cannot be read.
function cssColor(name, fallback) {
  try {
    var value = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
    return value || fallback;
  } catch (e) {
    return fallback;
  }
}

function currentWaveColor() {
  if (!waveColor) waveColor = cssColor("--rec-wave", WAVE_FALLBACK);
  return waveColor;
}

// Fits the canvas bitmap to the element's laid-out size; answers the 2-D
// context, or null when there is nothing to draw on.
function fitCanvas(canvas) {
  if (!canvas || typeof canvas.getContext !== "function") return null;
  var w = canvas.clientWidth, h = canvas.clientHeight;
  if (w > 0 && canvas.width !== w) canvas.width = w;
  if (h > 0 && canvas.height !== h) canvas.height = h;
  return canvas.getContext("2d");
}

function roundedRect(ctx, x, y, w, h, r) {
  ctx.beginPath();
  if (typeof ctx.roundRect === "function") {
    ctx.roundRect(x, y, w, h, r);
  } else {
    var rr = Math.min(r, w / 2, h / 2);
    ctx.moveTo(x + rr, y);
    ctx.arcTo(x + w, y, x + w, y + h, rr);
    ctx.arcTo(x + w, y + h, x, y + h, rr);
    ctx.arcTo(x, y + h, x, y, rr);
    ctx.arcTo(x, y, x + w, y, rr);
    ctx.closePath();
  }
  ctx.fill();
}

// ---- The view layer ---------------------------------------------------------

// The parts both view layers share.
function viewSetLabel(text) {
  view.label = String(text);
  view.timer = "";
  setLabelText(roleEl("label"), view.label);
}

function viewSetHint(on) {
  view.hint = !!on;
  toggleClass(roleEl("label"), "hint", view.hint);
  toggleClass(roleEl("indicator"), "hint", view.hint);
}

function viewSetState(state) {
  view.state = state;
  var root = pdRoot();
  if (root) root.setAttribute("data-state", state);
  var indicator = roleEl("indicator");
  if (indicator) indicator.style.display = state === "busy" || state === "idle" ? "none" : "block";
  applyModelNoticeState();
  applyPillPolishVisuals(false);
}

function viewPushLevel(v) {
  var level = typeof v === "number" && Number.isFinite(v) ? v : 0;
  hist.push(Math.max(LEVEL_FLOOR, level));
  while (hist.length > BARS) hist.shift();
}

// Replays the mirror onto fresh markup (the timer text is taken first,
// because setLabel clears it).
function viewReset(layer) {
  var timerText = view.timer;
  layer.setState(view.state);
  layer.setLabel(view.label);
  if (timerText) layer.setTimerText(timerText);
  layer.setHint(view.hint);
}

function setLabelText(el, text) {
  if (!el) return;
  el.textContent = text;
  el.title = text;
}

// Bars of 3 px at least this far apart; a canvas too narrow for all 72
// shows the newest that fit instead of a smear of overlapping bars.
var MIN_BAR_STEP = 4.5;

// The bars of the level history, newest on the right; the square root lets
// quiet speech show and keeps loud speech below the top.
function drawBaseWave() {
  var canvas = waveEl();
  if (!canvas) return;
  var ctx = fitCanvas(canvas);
  if (!ctx) return;
  var w = canvas.width, h = canvas.height;
  ctx.clearRect(0, 0, w, h);
  ctx.fillStyle = currentWaveColor();
  var step = Math.max(w / BARS, MIN_BAR_STEP);
  var shown = Math.min(BARS, Math.floor(w / step));
  for (var k = 0; k < shown; k++) {
    var i = BARS - shown + k;
    var barH = Math.max(3, Math.sqrt(hist[i]) * (h - 4));
    roundedRect(ctx, k * step, (h - barH) / 2, 3, barH, 1.5);
  }
}

var builtinDesign = {
  kind: "built-in",
  setLabel: viewSetLabel,
  setTimerText: function (text) {
    view.timer = String(text);
    setLabelText(roleEl("label"), LISTENING + " " + view.timer);
  },
  setHint: viewSetHint,
  setState: viewSetState,
  pushLevel: viewPushLevel,
  draw: function () {
    drawBaseWave();
  },
  reset: function () {
    viewReset(builtinDesign);
  }
};

var design = builtinDesign;

// ---- Theme --------------------------------------------------------------------

function storedTheme() {
  try {
    var value = window.localStorage.getItem("talvane_theme");
    return value === "light" || value === "dark" ? value : "auto";
  } catch (e) {
    return "auto";
  }
}

function applyRecModeDark() {
  var theme = storedTheme();
  var dark = theme === "dark" || (theme === "auto" && !!darkQuery && darkQuery.matches);
  if (dark) document.documentElement.setAttribute("data-mode-dark", "");
  else document.documentElement.removeAttribute("data-mode-dark");
}

function onThemeMaybeChanged() {
  applyRecModeDark();
  waveColor = null;
}

// ---- Elapsed time ---------------------------------------------------------------

function stopTimer() {
  answers.touch("timer");
  if (timer.handle !== null) clearInterval(timer.handle);
  timer.handle = null;
  timer.start = null;
}

function tickTimer() {
  if (timer.start === null || hintMode || fileMode) return;
  design.setTimerText(fmtDur(Date.now() - timer.start));
}

// The start comes from the back end, so the time is right even after the
// hidden page was suspended.
function startTimer() {
  stopTimer();
  answers.take(answers.ask("timer"), call("cmd_recording_started_at")).then(function (startedAt) {
    if (!isFiniteNumber(startedAt)) return;
    timer.start = startedAt;
    tickTimer();
    timer.handle = setInterval(tickTimer, 500);
  }, function () {});
}

// ---- Dictation states ---------------------------------------------------------------

function setListeningUI() {
  recordingDrawn = true;
  mode = "listening";
  hintMode = false;
  design.setState("listening");
  design.setLabel(LISTENING);
  design.setHint(false);
  clearHist();
  waveColor = null;
  startTimer();
}

function onRecHint(payload) {
  answers.touch("recording");
  recordingDrawn = true;
  hintMode = true;
  design.setState("hint");
  design.setLabel(payload === null || payload === undefined ? "" : String(payload));
  design.setHint(true);
}

function onRecLevel(payload) {
  if (mode !== "listening") return;
  var level = isFiniteNumber(payload) ? payload : 0;
  if (hintMode && level > 0.1) {
    answers.touch("recording");
    setListeningUI();
  }
  design.pushLevel(level);
}

function onDictation(payload) {
  var p = payload && typeof payload === "object" ? payload : {};
  if (fileMode && p.stage !== "started") return;
  if (p.stage !== "chunk") answers.touch("recording");
  // A new dictation and the end of one decide the toggle themselves: what
  // they say is what the back end holds, whatever click is on its way.
  if (p.stage === "started") answers.fact("polish", typeof p.polish === "boolean" ? p.polish : polishOn);
  if (p.stage === "done" || p.stage === "error") answers.fact("polish", false);
  switch (p.stage) {
    case "started":
      leaveFileModeQuietly();
      fileBtnAllowed = p.file_button !== false;
      setListeningUI();
      applyPillFileVisuals();
      if (typeof p.polish === "boolean") setPillPolish(p.polish);
      resyncFileTask();
      break;
    case "recognizing":
      mode = "busy";
      hintMode = false;
      stopTimer();
      design.setState("busy");
      design.setLabel("Распознавание…");
      design.setHint(false);
      clearHist();
      break;
    case "polishing":
      stopTimer();
      design.setLabel("Полировка…");
      break;
    case "done":
      stopTimer();
      setPillPolish(false);
      if (nonBlank(p.paste_note)) {
        design.setLabel(PASTE_NOTE_HINT);
        design.setHint(true);
      } else if (nonBlank(p.polish_error)) {
        design.setLabel("Полировка недоступна — без обработки");
        design.setHint(true);
      }
      break;
    case "error":
      stopTimer();
      design.setHint(false);
      setPillPolish(false);
      break;
    default:
      break;  // "chunk": segments recognised while recording change nothing
  }
}

// ---- Polish toggle ----------------------------------------------------------------

function setPillPolish(on, bounce) {
  polishOn = !!on;
  applyPillPolishVisuals(!!bounce);
}

function replayBounce(el) {
  el.classList.remove("bounce");
  void el.offsetWidth;
  el.classList.add("bounce");
}

function applyPillPolishVisuals(bounce) {
  var el = roleEl("polish");
  if (el) {
    el.classList.toggle("on", polishOn);
    el.setAttribute("aria-pressed", polishOn ? "true" : "false");
    if (bounce) replayBounce(el);
  }
  applyPolishOverlay(!!el, bounce);
}

// Every click is a write (newest_answers.js): each answer, also one for an
// earlier click, is what the back end holds; the newest click's answer, or
// the last one on its way, is shown (a failure shows the held state, or
// leaves the toggle as it is while that is not known). The start or end of
// the dictation, or the cross, after the click decides instead.
function togglePolish() {
  answers.write("polish", call("cmd_toggle_pill_polish"), function (answer) { return answer === true; }).then(function (o) {
    if (o.draw) setPillPolish(o.held, o.ok && o.newest);
  });
}

// ---- Host overlay buttons (designs without their own) ---------------------------------

function attached(id) {
  var el = document.getElementById(id);
  return el && el.isConnected ? el : null;
}

function overlayButton(id, label, title, onClick, glyphId) {
  var el = attached(id);
  if (el) return el;
  el = document.createElement("button");
  el.type = "button";
  el.id = id;
  el.setAttribute("aria-label", label);
  el.title = title;
  var glyph = document.getElementById(glyphId);
  if (glyph) el.appendChild(glyph.content.cloneNode(true));
  el.addEventListener("click", onClick);
  document.body.appendChild(el);
  return el;
}

function ensurePillPolishFallback() {
  return overlayButton("pill-polish-fallback", PILL_POLISH_TITLE, PILL_POLISH_TITLE, togglePolish, "glyph-polish");
}

function ensurePillFileFallback() {
  return overlayButton("pill-file-fallback", PILL_FILE_LABEL, PILL_FILE_TITLE, function () {
    fire("cmd_pick_transcribe_file");
  }, "glyph-file");
}

function rootRect() {
  var root = pdRoot();
  return root ? root.getBoundingClientRect() : { left: 0, top: 0, right: 0, bottom: 0, width: 0, height: 0 };
}

function buttonSize(el) {
  return { w: el.offsetWidth || 36, h: el.offsetHeight || 36 };
}

function placeAt(el, x, y) {
  el.style.left = x + "px";
  el.style.top = y + "px";
}

// An overlay button left of `anchor` (an element of the design), centred
// on it; without one at the right end of the pill, centred vertically.
function placeOverlayLeftOf(el, anchor) {
  var r = rootRect();
  var size = buttonSize(el);
  var x = r.right - size.w - 4;
  var y = r.top + (r.height - size.h) / 2;
  if (anchor) {
    var a = anchor.getBoundingClientRect();
    x = a.left - size.w - 6;
    y = a.top + (a.height - size.h) / 2;
  }
  placeAt(el, Math.max(r.left + 2, x), y);
}

function positionPillPolishFallback(el) {
  placeOverlayLeftOf(el, roleEl("cancel"));
}

function applyPolishOverlay(rolePresent, bounce) {
  var el = ensurePillPolishFallback();
  el.classList.toggle("on", polishOn);
  el.setAttribute("aria-pressed", polishOn ? "true" : "false");
  if (!pillPolishFallbackVisible(design.kind, rolePresent, view.state !== "idle")) {
    el.style.display = "none";
    return;
  }
  el.style.display = "flex";
  if (bounce) replayBounce(el);
  positionPillPolishFallback(el);
}

function positionPillFileFallback(el) {
  var polishOverlay = attached("pill-polish-fallback");
  var anchor = polishOverlay && polishOverlay.style.display !== "none" ? polishOverlay
    : roleEl("polish") || roleEl("cancel");
  placeOverlayLeftOf(el, anchor);
}

// ---- File transcription ------------------------------------------------------------

function applyFileStage() {
  var text = fileStageText(fileJob);
  if (text) design.setLabel(text);
  design.setHint(fileStageHint(fileJob));
}

function markFileMode() {
  var root = pdRoot();
  if (root) root.classList.toggle("file-mode", fileMode);
}

// Enters file mode (anew: timer stopped, state "busy") and shows the job.
function enterFileMode() {
  fileMode = true;
  markFileMode();
  stopTimer();
  mode = "busy";
  hintMode = false;
  design.setState("busy");
  applyFileStage();
  applyPillFileVisuals();
}

// A dictation took over: file mode ends without a redraw of its own, the
// listening display follows.
function leaveFileModeQuietly() {
  if (!fileMode) return;
  fileMode = false;
  markFileMode();
}

// Nothing runs: the dot hidden, no time.
function showIdle() {
  recordingDrawn = false;
  hintMode = false;
  stopTimer();
  mode = "listening";
  clearHist();
  design.setState("idle");
  design.setLabel(LISTENING);
  design.setHint(false);
}

function exitFileMode() {
  fileMode = false;
  markFileMode();
  showIdle();
  applyPillFileVisuals();
}

// An event draws what it says: a working stage enters file mode, an end
// shows on a pill that shows the job, "cancelled" leaves file mode.
function onFileTranscribe(payload) {
  var p = payload && typeof payload === "object" ? payload : {};
  var stage = p.stage;
  if (typeof stage !== "string" || stage === "") return;
  var fields = fileEventFields(p);
  answers.touch(fields);
  answers.touch("recording");
  fileJob = withFileFields(fileJob, p, fields);
  if (stage === "done" || stage === "error" || stage === "cancelled") {
    answers.fact("polish", false);
    setPillPolish(false);
  }
  if (isFileWorkingStage(stage)) enterFileMode();
  else if ((stage === "done" || stage === "error") && fileMode) applyFileStage();
  else if (stage === "cancelled" && fileMode) exitFileMode();
}

// Asks for the job. The answer fills the fields no event has spoken for
// since the request; the job found (working, or its end during the closing
// pause) is shown, no job or a cancelled one leaves file mode.
function resyncFileTask() {
  answers.takeFields(answers.ask(Object.keys(FILE_FIELDS)), call("cmd_transcribe_state")).then(function (r) {
    var state = r.value && typeof r.value === "object" && nonBlank(r.value.stage) ? r.value : null;
    fileJob = withFileFields(fileJob, state, Object.keys(FILE_FIELDS).filter(r.fresh));
    var stage = fileJob.stage;
    var ended = stage === "done" || stage === "error";
    if (isFileWorkingStage(stage) || (ended && (state || fileMode))) enterFileMode();
    else if (!ended && fileMode) exitFileMode();
  }, function () {});
}

function applyBaseWaveSqueeze() {
  if (design.kind !== "built-in") return;
  var canvas = waveEl();
  if (!canvas) return;
  canvas.style.visibility = baseWaveKeepVisible(canvas.clientWidth, 40) ? "visible" : "hidden";
}

function applyPillFileVisuals() {
  var wanted = fileBtnAllowed && !fileMode;
  var role = roleEl("file");
  if (role) role.style.display = wanted ? "" : "none";
  var overlay = ensurePillFileFallback();
  if (pillFileFallbackVisible(design.kind, !!role, view.state !== "idle", wanted)) {
    overlay.style.display = "flex";
    positionPillFileFallback(overlay);
  } else {
    overlay.style.display = "none";
  }
  applyBaseWaveSqueeze();
}


function drawFileProgress(nowMs) {
  var canvas = waveEl();
  if (!canvas) return;
  var ctx = fitCanvas(canvas);
  if (!ctx) return;
  var w = canvas.width, h = canvas.height;
  if (!(canvas.clientWidth > 0) || !(canvas.clientHeight > 0) || !(w > 0) || !(h > 0)) return;
  ctx.clearRect(0, 0, w, h);
  var color = currentWaveColor();
  var fill = fileProgressFill(fileStageProgress(fileJob), nowMs);
  var barH = 6, y = Math.max(0, (h - barH) / 2);
  ctx.fillStyle = color;
  ctx.globalAlpha = 0.25;
  roundedRect(ctx, 0, y, w, barH, 3);
  ctx.globalAlpha = 1;
  var fillW = Math.max(2, w * fill.frac);
  var x = fill.segX === null ? 0 : Math.min(Math.max(fill.segX, 0), 1 - fill.frac) * w;
  roundedRect(ctx, x, y, Math.min(fillW, w - x), barH, 3);
}

// ---- The new-model dot -----------------------------------------------------------------

function ensureModelNoticeDot() {
  var dot = attached("model-notice-dot");
  if (dot) return dot;
  dot = document.createElement("div");
  dot.id = "model-notice-dot";
  dot.setAttribute("role", "img");
  document.body.appendChild(dot);
  return dot;
}

function positionModelNoticeDot() {
  var dot = attached("model-notice-dot");
  if (!dot || dot.style.display !== "block") return;
  var r = rootRect();
  var x = r.right - 12, y = r.top + 2;
  var cancel = roleEl("cancel");
  if (cancel) {
    var c = cancel.getBoundingClientRect();
    x = c.right - 3;
    y = c.top - 6;
  }
  x = Math.min(Math.max(x, r.left + 2), r.right - 12);
  y = Math.max(y, r.top + 2);
  placeAt(dot, x, y);
}

function applyModelNoticeState() {
  var notice = modelNoticeDotState(modelNoticePending, view.state !== "idle");
  var dot = ensureModelNoticeDot();
  if (!notice) {
    dot.style.display = "none";
    dot.removeAttribute("aria-label");
    dot.removeAttribute("title");
    return;
  }
  var title = modelNoticeTitle(notice);
  dot.style.display = "block";
  dot.setAttribute("aria-label", title);
  dot.title = title;
  positionModelNoticeDot();
}

function onModelNoticeChanged(payload) {
  answers.touch("notice");
  if (payload && typeof payload === "object" && "pending" in payload) modelNoticePending = payload.pending;
  else modelNoticePending = payload === undefined ? null : payload;
  applyModelNoticeState();
}

// ---- Dragging ------------------------------------------------------------------------------

function pillBgImg() {
  var root = pdRoot();
  return root ? root.querySelector("img.pd-bg") : null;
}

function invalidatePillHit() {
  pillHitBuf = null;
  pillHitKey = "";
}

// Decodes the current design's background image once, so that a press
// only reads one byte; an image that finishes loading after its design was
// replaced is not taken (the key no longer matches).
function preparePillHit() {
  invalidatePillHit();
  var img = pillBgImg();
  if (!img) return;
  var key = (lastPillId || "") + "|" + (img.currentSrc || img.getAttribute("src") || "");
  pillHitKey = key;
  var decode = function () {
    if (pillHitKey !== key) return;
    var buf = PillHitTest.decodeAlpha(img, document);
    if (buf && pillHitKey === key) pillHitBuf = buf;
  };
  if (img.complete && img.naturalWidth > 0) decode();
  else img.addEventListener("load", decode, { once: true });
}

function insideRect(x, y, r) {
  return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
}

// Whether a press at window coordinates (x, y) lies on the pill itself.
function pillDragAllowedAt(x, y) {
  var root = pdRoot();
  if (!root) return false;
  var img = pillBgImg();
  if (img) {
    if (!pillHitBuf) return false;
    var px = PillHitTest.mapClientToImage(x, y, img.getBoundingClientRect(), pillHitBuf.w, pillHitBuf.h);
    return !!px && PillHitTest.isDraggableAt(pillHitBuf, px.x, px.y, DRAG_ALPHA_THRESHOLD);
  }
  var body = root.querySelector("#pill");
  if (body) return insideRect(x, y, body.getBoundingClientRect());
  return true;
}

function nearestRole(target) {
  var root = pdRoot();
  for (var el = target; el && el !== root && el.nodeType === 1; el = el.parentElement) {
    var role = el.getAttribute("data-role");
    if (role) return { el: el, role: role };
  }
  return null;
}

var BUTTON_ROLES = { cancel: true, polish: true, file: true };

function onPillMouseDown(event) {
  if (event.button !== 0) return;
  var hit = nearestRole(event.target);
  if (hit && BUTTON_ROLES[hit.role]) return;
  if (!pillDragAllowedAt(event.clientX, event.clientY)) return;
  event.preventDefault();
  fire("cmd_start_pill_drag");
}

// One listener serves the base design and every other design's markup.
function onPillClick(event) {
  var root = pdRoot();
  for (var el = event.target; el && el.nodeType === 1; el = el.parentElement) {
    var role = el.getAttribute("data-role");
    if (role === "cancel") {
      if (fileMode) {
        fire("cmd_cancel_transcribe_file");
        return;
      }
      fire("cmd_cancel_recording");
      answers.fact("polish", false);
      setPillPolish(false);
      return;
    }
    if (role === "file") {
      fire("cmd_pick_transcribe_file");
      return;
    }
    if (role === "polish") {
      togglePolish();
      return;
    }
    if (el === root) return;
  }
}

// ---- Re-synchronisation ---------------------------------------------------------------------

// A hidden pill is suspended and may have missed events: each time it
// becomes visible it asks for the state itself. A running dictation wins
// over a file job that has ended: whichever answer comes first, the pill
// ends up listening. No recording ends a recording's display whose end was
// missed (a cancelled dictation sends no event); a dictation being
// finished ("busy"), a file job and a page that has drawn no recording
// keep theirs.
function resync() {
  answers.take(answers.ask("recording"), call("cmd_recording_state")).then(function (recording) {
    if (recording === true) {
      leaveFileModeQuietly();
      setListeningUI();
      applyPillFileVisuals();
    } else if (recording === false && recordingDrawn && !fileMode && mode === "listening") {
      showIdle();
      applyPillFileVisuals();
    }
  }, function () {});
  onThemeMaybeChanged();
  resyncSkin();
  resyncPillDesign();
  answers.take(answers.ask("notice"), call("cmd_model_notice_status")).then(function (snap) {
    modelNoticePending = snap && typeof snap === "object" && "pending" in snap ? snap.pending : null;
    applyModelNoticeState();
  }, function () {});
  resyncFileTask();
}

// ---- Start-up ---------------------------------------------------------------------------------

function frame(now) {
  try {
    applyBaseWaveSqueeze();
    if (fileMode) drawFileProgress(now);
    else design.draw(now, blinkFactor(now));
  } finally {
    requestAnimationFrame(frame);
  }
}

function onResize() {
  fitUnits();
  positionModelNoticeDot();
  var polishOverlay = attached("pill-polish-fallback");
  if (polishOverlay && polishOverlay.style.display !== "none") positionPillPolishFallback(polishOverlay);
  var fileOverlay = attached("pill-file-fallback");
  if (fileOverlay && fileOverlay.style.display !== "none") positionPillFileFallback(fileOverlay);
  applyBaseWaveSqueeze();
}

function startPill() {
  var root = pdRoot();
  baseRootHTML = root ? root.innerHTML : "";
  clearHist();
  requestAnimationFrame(frame);
  listenTo("rec-hint", onRecHint);
  listenTo("rec-level", onRecLevel);
  listenTo("dictation", onDictation);
  listenTo("file-transcribe", onFileTranscribe);
  if (root) {
    root.addEventListener("click", onPillClick);
    root.addEventListener("mousedown", onPillMouseDown);
  }
  try {
    darkQuery = window.matchMedia("(prefers-color-scheme: dark)");
  } catch (e) {
    darkQuery = null;
  }
  document.addEventListener("visibilitychange", function () {
    if (document.visibilityState === "visible") resync();
  });
  resync();
  if (darkQuery && typeof darkQuery.addEventListener === "function")
    darkQuery.addEventListener("change", onThemeMaybeChanged);
  window.addEventListener("resize", onResize);
  window.addEventListener("storage", function (event) {
    if (event.key === "talvane_theme" || event.key === null) onThemeMaybeChanged();
  });
  listenTo("skin-changed", onSkinChanged);
  listenTo("pill-design-changed", onPillDesignChanged);
  listenTo("model-notice-changed", onModelNoticeChanged);
  applyPillPolishVisuals(false);
  applyPillFileVisuals();
}

startPill();
