// Pure rules of pill designs in the pill page: the design unit, the
// vertical placement of a package, when a re-synchronisation must mount
// the design again, the frame a design's script draws from, and turning a
// package's script text into its design object. No DOM, no bridge.
"use strict";

var PillDesignRules = {
  // A design's or skin's id; missing or empty means the standard one.
  idOf: function (value) {
    return typeof value === "string" && value !== "" ? value : "default";
  },

  // The natural width of a package, 0 for none.
  naturalWidth: function (w) {
    return typeof w === "number" && w > 0 ? w : 0;
  },

  // One design pixel in window pixels (the custom property --u), or null
  // when the design has no natural width or the window no width yet.
  unitPx: function (clientW, pkgW) {
    return pkgW > 0 && clientW > 0 ? clientW / pkgW : null;
  },

  // Where the design's .pd-root goes so that it keeps its proportions,
  // centred vertically: {top, height} in px, or null without a size.
  placement: function (clientW, clientH, pkgW, pkgH) {
    if (!(pkgW > 0) || !(pkgH > 0) || !(clientW > 0)) return null;
    var height = pkgH * (clientW / pkgW);
    return { top: Math.max(0, (clientH - height) / 2), height: height };
  },

  // Whether a re-synchronisation mounts the answered design: another id, or
  // the base markup lost its label (damaged by an earlier script).
  needsApply: function (answerId, lastId, labelPresent) {
    if (answerId !== lastId) return true;
    return answerId === "default" && !labelPresent;
  },

  // What drawWave receives; `hist` is the page's live history.
  frame: function (w, h, hist, fl, running, t) {
    return {
      w: w, h: h, hist: hist, level: hist[hist.length - 1], fl: fl,
      mid: h / 2, amp: Math.max(1, h / 2 - 3), running: running, t: t
    };
  },

  // The design object of a package's script text (one expression), or null
  // when there is none or it throws while being evaluated.
  designObject: function (js) {
    if (typeof js !== "string" || js === "") return null;
    try {
      var made = new Function("return (" + js + ")")();
      return made && (typeof made === "object" || typeof made === "function") ? made : null;
    } catch (e) {
      return null;
    }
  }
};
