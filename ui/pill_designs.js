// Skins and designs in the recording pill. A skin recolours the page (its
// style sheet overrides the --rec-* variables under its data-skin value); a
// design package replaces the markup inside #pd-root with its own, its
// style sheet and an optional script object that draws the waveform and
// animates the design. The dictation logic stays in recording.js, which
// loads after this script and reaches a design only through the package
// view layer below and the elements' data-role attributes.
//
// The script object of a package (all members optional):
//   init({root})                 once, right after the design is mounted
//   drawWave(ctx, frame)         every frame outside file mode, when the
//                                design has a canvas with role "wave"
//   onFrame({t, running, root, fl})  every frame outside file mode, after
// frame: {w, h, hist, level, fl, mid, amp, running, t} (hist is the page's
// live level history of 72 values, oldest first).
"use strict";

// ---- The package view layer -------------------------------------------------

function drawPackage(now, fl) {
  var object = window.__pillDesign;
  var canvas = waveEl();
  if (canvas) {
    var ctx = fitCanvas(canvas);
    if (ctx) {
      var frame = PillDesignRules.frame(canvas.width, canvas.height, hist, fl, mode === "listening", now);
      if (object && typeof object.drawWave === "function") {
        try { object.drawWave(ctx, frame); } catch (e) { /* the next frame tries again */ }
      } else {
        ctx.clearRect(0, 0, canvas.width, canvas.height);
      }
    }
  }
  if (object && typeof object.onFrame === "function") {
    try { object.onFrame({ t: now, running: mode === "listening", root: pdRoot(), fl: fl }); } catch (e) { /* as above */ }
  }
}

var packageDesign = {
  kind: "package",
  // A new status replaces the time.
  setLabel: function (text) {
    viewSetLabel(text);
    var time = roleEl("time");
    if (time) time.textContent = "";
  },
  // The time alone; in the label when the design has no place for it.
  setTimerText: function (text) {
    view.timer = String(text);
    var time = roleEl("time");
    if (time) time.textContent = view.timer;
    else setLabelText(roleEl("label"), view.timer);
  },
  setHint: function (on) { viewSetHint(on); },
  setState: function (state) { viewSetState(state); },
  pushLevel: function (v) { viewPushLevel(v); },
  draw: drawPackage,
  reset: function () { viewReset(packageDesign); }
};

// ---- Mounting a design ----------------------------------------------------------

// --u: one design pixel in window pixels, so that a package scales with the
// window's width.
function fitUnits() {
  var root = pdRoot();
  if (!root) return;
  var unit = PillDesignRules.unitPx(root.clientWidth, pillPkgW);
  if (unit === null) root.style.removeProperty("--u");
  else root.style.setProperty("--u", unit + "px");
}

function designStyleElement() {
  var style = document.getElementById("pd-style");
  if (!style) {
    style = document.createElement("style");
    style.id = "pd-style";
    document.head.appendChild(style);
  }
  return style;
}

function mountBaseDesign(root) {
  root.innerHTML = baseRootHTML;
  root.style.position = "";
  root.style.inset = "";
  var style = document.getElementById("pd-style");
  if (style && style.parentNode) style.parentNode.removeChild(style);
  delete window.__pillDesign;
  pillPkgW = 0;
  design = builtinDesign;
  lastPillId = "default";
}

// A package's markup is positioned absolutely: the container is fixed over
// the whole window, or it would collapse to nothing.
function mountPackage(root, id, pkg) {
  root.innerHTML = typeof pkg.markup === "string" ? pkg.markup : "";
  root.style.position = "fixed";
  root.style.inset = "0";
  designStyleElement().textContent = typeof pkg.css === "string" ? pkg.css : "";
  var object = PillDesignRules.designObject(pkg.js);
  if (object) window.__pillDesign = object;
  else delete window.__pillDesign;
  pillPkgW = PillDesignRules.naturalWidth(pkg.w);
  design = packageDesign;
  lastPillId = id;
  if (object && typeof object.init === "function") {
    try { object.init({ root: root }); } catch (e) { /* the design runs without it */ }
  }
}

// The design keeps its natural proportions, centred vertically, instead of
// being stretched over the window.
function placePackage(root, pkgH) {
  var box = root.querySelector(".pd-root");
  var place = PillDesignRules.placement(root.clientWidth, root.clientHeight, pillPkgW, pkgH);
  if (!box || !place) return;
  box.style.top = place.top + "px";
  box.style.height = place.height + "px";
  box.style.bottom = "auto";
}

// The one place where a design (the base one or a package) is put in place.
function applyPillDesign(pkg) {
  var p = pkg && typeof pkg === "object" ? pkg : {};
  var root = pdRoot();
  if (!root) return;
  invalidatePillHit();
  var id = PillDesignRules.idOf(p.id);
  if (typeof p.markup !== "string" || p.markup === "") mountBaseDesign(root);
  else mountPackage(root, id, p);
  waveColor = null;
  fitUnits();
  if (design === packageDesign) placePackage(root, typeof p.h === "number" ? p.h : 0);
  preparePillHit();
  // The fresh markup takes the current state, text, time and hint.
  design.reset();
  applyModelNoticeState();
  applyPillPolishVisuals(false);
  applyPillFileVisuals();
}

// ---- Skins ------------------------------------------------------------------------

// The one place where a skin is put in place; a skin's rules are written
// for its own data-skin value and so win over the page's variables.
function applySkinToPill(id, css) {
  var old = document.getElementById("kskin");
  if (old && old.parentNode) old.parentNode.removeChild(old);
  if (typeof css === "string" && css !== "") {
    var style = document.createElement("style");
    style.id = "kskin";
    style.textContent = css;
    document.head.appendChild(style);
  }
  if (typeof id === "string" && id !== "" && id !== "default") document.documentElement.setAttribute("data-skin", id);
  else document.documentElement.removeAttribute("data-skin");
  waveColor = null;
}

// ---- Keeping both current -------------------------------------------------------------

// A hidden pill is suspended and may miss skin-changed and
// pill-design-changed; each time it is shown it asks for both.
function resyncSkin() {
  answers.take(answers.ask("skin"), call("cmd_active_skin")).then(function (answer) {
    var a = answer && typeof answer === "object" ? answer : {};
    applySkinToPill(PillDesignRules.idOf(a.id), typeof a.css === "string" ? a.css : "");
  }, function () {});
}

// Each request (a re-synchronisation, an event) asks anew: the answer to
// the newest one wins.
function resyncPillDesign() {
  answers.take(answers.ask("design"), call("cmd_active_pill_design")).then(function (answer) {
    var a = answer && typeof answer === "object" ? answer : {};
    var id = PillDesignRules.idOf(a.id);
    if (PillDesignRules.needsApply(id, lastPillId, !!roleEl("label"))) applyPillDesign(a);
    fitUnits();  // the window's width may have changed while it was hidden
  }, function () {});
}

function onSkinChanged(payload) {
  answers.touch("skin");
  var p = payload && typeof payload === "object" ? payload : {};
  applySkinToPill(PillDesignRules.idOf(p.id), typeof p.css === "string" ? p.css : "");
}

// The same id can mean a re-installed package: the answer is always mounted.
function onPillDesignChanged() {
  answers.take(answers.ask("design"), call("cmd_active_pill_design")).then(applyPillDesign, function () {});
}
