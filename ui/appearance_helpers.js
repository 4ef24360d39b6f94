// Pure rules of the Appearance tab: which theme, skin and pill design the
// lists show as chosen, the details line of a row, the colours of a skin's
// preview swatches. No DOM, no bridge.
"use strict";

var THEME_CHOICES = ["auto", "light", "dark"];

// The stored theme as one of the three choices; anything else is "auto".
function themeChoice(stored) {
  return THEME_CHOICES.indexOf(stored) >= 0 ? stored : "auto";
}

// The id a list should mark for a stored choice (skin or pill_design of the
// settings): null, absent or empty mean the standard entry.
function pendingFromConfig(value) {
  return typeof value === "string" && value !== "" ? value : "default";
}

// The id to mark in a list: the pending one while the list has it, else the
// standard entry (a stored id that no longer exists shows the standard look).
function markedId(pending, listedIds) {
  return (listedIds || []).indexOf(pending) >= 0 ? pending : "default";
}

// The value of the root element's data-skin for a skin id, or null when
// the attribute is to be removed.
function skinAttrFor(id) {
  return typeof id === "string" && id !== "" && id !== "default" ? id : null;
}

// "Автор · v1.0"; each part omitted when empty.
function rowMetaText(entry) {
  var e = entry || {};
  var parts = [];
  var author = e.author == null ? "" : String(e.author).trim();
  var version = e.version == null ? "" : String(e.version).trim();
  if (author) parts.push(author);
  if (version) parts.push("v" + version);
  return parts.join(" · ");
}

var DEFAULT_PREVIEW = {
  light: { bg: "#f5f5f7", card: "#ffffff", accent: "#0a6cff" },
  dark: { bg: "#1e1e20", card: "#2a2a2d", accent: "#3d8bff" }
};

// The two swatches of a skin row, light then dark: {bg, accent} each, a
// missing colour taken from the standard palette.
function previewSwatches(preview) {
  var p = preview && typeof preview === "object" ? preview : {};
  return ["light", "dark"].map(function (theme) {
    var pal = p[theme] && typeof p[theme] === "object" ? p[theme] : {};
    var fallback = DEFAULT_PREVIEW[theme];
    return {
      theme: theme,
      bg: typeof pal.bg === "string" && pal.bg.trim() ? pal.bg.trim() : fallback.bg,
      accent: typeof pal.accent === "string" && pal.accent.trim() ? pal.accent.trim() : fallback.accent
    };
  });
}
