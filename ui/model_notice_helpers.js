// Model notices as the pages show them: a pending notice of a newer speech
// model ({id, version}) made safe to display, and its title. Plain global
// functions; no page elements, no back-end calls.
"use strict";

// {id: trimmed non-empty text, version: finite number}, or null.
function normalizeModelNotice(snap) {
  var notice = snap && typeof snap === "object" ? snap : {};
  var id = typeof notice.id === "string" ? notice.id.trim() : "";
  var version = notice.version === null || notice.version === undefined || notice.version === ""
    ? NaN : Number(notice.version);
  if (!id || !Number.isFinite(version)) return null;
  return { id: id, version: version };
}

// "Доступна модель {id} v{version}", or "" for a notice that does not
// normalise.
function modelNoticeTitle(snap) {
  var notice = normalizeModelNotice(snap);
  return notice ? "Доступна модель " + notice.id + " v" + notice.version : "";
}

function modelNoticeIndicator(snap) {
  return normalizeModelNotice(snap) !== null;
}

// The settings page reloads its model list when the new version's card is
// not on screen yet.
function modelNoticeGoPlan(hasNewCardVisible) {
  return { refresh: !hasNewCardVisible };
}
