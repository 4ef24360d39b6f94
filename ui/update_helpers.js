// Pure rules of the application-updates area: version order, the change
// list (CHANGELOG.md beside the update endpoint), the card's line and the
// download progress text. No DOM, no bridge.
"use strict";

var UPD_SIZE_LABEL = "~22 МБ";
var UPD_MIB = 1048576;

// The first three parts of a version as numbers: a leading "v" dropped,
// each part read from its leading digits (0 without any), missing parts 0.
function updVersionParts(version) {
  var parts = String(version == null ? "" : version).replace(/^[vV]/, "").split(".");
  var out = [];
  for (var i = 0; i < 3; i++) {
    var m = /^[0-9]+/.exec(parts[i] || "");
    out.push(m ? parseInt(m[0], 10) : 0);
  }
  return out;
}

// True when version a is newer than version b.
function updIsNewer(a, b) {
  var pa = updVersionParts(a), pb = updVersionParts(b);
  for (var i = 0; i < 3; i++) if (pa[i] !== pb[i]) return pa[i] > pb[i];
  return false;
}

// The change list's address: the endpoint up to its last "/", then
// CHANGELOG.md; null without an endpoint or a "/".
function changelogUrl(endpoint) {
  var e = String(endpoint == null ? "" : endpoint);
  var slash = e.lastIndexOf("/");
  return e === "" || slash < 0 ? null : e.slice(0, slash + 1) + "CHANGELOG.md";
}

var CHANGELOG_HEADING = /^##[ \t]*\[([^\]]*)\][ \t]*(?:[—–-]+[ \t]*(.*))?$/;
var CHANGELOG_ITEM = /^\s*[-*][ \t]+(.*)$/;

// The sections of a CHANGELOG.md text: [{version, date, items}] in file
// order. Items before the first heading and every other line are dropped.
function parseChangelog(text) {
  var sections = [];
  String(text == null ? "" : text).split(/\r?\n/).forEach(function (line) {
    var h = CHANGELOG_HEADING.exec(line);
    if (h) {
      sections.push({ version: h[1].trim(), date: (h[2] || "").trim(), items: [] });
      return;
    }
    var item = CHANGELOG_ITEM.exec(line);
    if (item && sections.length > 0) {
      var t = item[1].trim();
      if (t !== "") sections[sections.length - 1].items.push(t);
    }
  });
  return sections;
}

// The sections newer than the running version, newest first.
function changelogSince(text, current) {
  return parseChangelog(text)
    .filter(function (s) { return updIsNewer(s.version, current); })
    .sort(function (a, b) { return updIsNewer(a.version, b.version) ? -1 : updIsNewer(b.version, a.version) ? 1 : 0; });
}

function changelogHeading(section) { return section.date ? section.version + " — " + section.date : section.version; }

// The card's line: the version, the day it was published, the size label.
function updCardInfo(available) {
  var a = available || {};
  var date = a.pub_date ? " от " + String(a.pub_date).slice(0, 10) : "";
  return "Доступна версия " + a.version + date + " (" + UPD_SIZE_LABEL + ")";
}

// {pct, text} of an update-progress payload; a total of 0 or none is unknown.
function updProgressView(downloaded, total) {
  var d = Number(downloaded) || 0;
  var t = Number(total) || 0;
  var pct = t > 0 ? Math.min(100, Math.round(d * 100 / t)) : 0;
  var mb = function (n) { return (n / UPD_MIB).toFixed(1); };
  var text = t > 0 ? "скачано " + mb(d) + " из " + mb(t) + " МБ (" + pct + "%)" : "скачано " + mb(d) + " МБ (" + pct + "%)";
  return { pct: pct, text: text };
}

// The progress block of an install as the back end's events tell it:
// null (no install known to the page), {phase: "starting"} (the page's own
// install asked, no event yet), {phase: "downloading", downloaded, total}
// or {phase: "finished"}. Answers null or {pct, text}.
function updInstallView(install) {
  if (!install) return null;
  if (install.phase === "finished") return { pct: 100, text: "Готово. Перезапускаю…" };
  if (install.phase === "downloading") return updProgressView(install.downloaded, install.total);
  return { pct: 0, text: "скачано 0 из ? МБ" };
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = { updVersionParts: updVersionParts, updIsNewer: updIsNewer, changelogUrl: changelogUrl,
    parseChangelog: parseChangelog, changelogSince: changelogSince, changelogHeading: changelogHeading,
    updCardInfo: updCardInfo, updProgressView: updProgressView, updInstallView: updInstallView };
}
