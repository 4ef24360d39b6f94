// The publisher's pending message as the settings page shows it: the
// snapshot made safe to display, the calls to action the page knows, and
// which buttons the block offers. Plain global functions; no page
// elements, no back-end calls.
"use strict";

// Call-to-action kinds the page knows, and the tab each one opens; any
// other kind counts as no call to action.
var MessageCtaTabs = Object.freeze({ open_updates: "update", open_appearance: "appearance" });

function isMessageRecord(v) { return v !== null && typeof v === "object" && !Array.isArray(v); }

// {kind} for an allowed call to action, else null.
function messageCtaNormalized(cta) {
  if (!isMessageRecord(cta) || typeof cta.kind !== "string") return null;
  var kind = cta.kind.trim();
  return Object.prototype.hasOwnProperty.call(MessageCtaTabs, kind) ? { kind: kind } : null;
}

// The tab an allowed call to action opens, else null.
function messageCtaTab(cta) {
  var allowed = messageCtaNormalized(cta);
  return allowed ? MessageCtaTabs[allowed.kind] : null;
}

// {id, title, body, cta} of the snapshot's pending message, or null when
// nothing displayable is pending.
function normalizeMessageSnapshot(snap) {
  var pending = isMessageRecord(snap) ? snap.pending : null;
  if (!isMessageRecord(pending)) return null;
  var id = typeof pending.id === "string" ? pending.id.trim() : "";
  var title = typeof pending.title === "string" ? pending.title : "";
  if (!id || !title) return null;
  return {
    id: id,
    title: title,
    body: typeof pending.body === "string" ? pending.body : "",
    cta: messageCtaNormalized(pending.cta)
  };
}

function messageButtons(view) {
  return { open: !!(view && view.cta), seen: !!view, defer: !!view };
}
