// What the publisher's feeds left for the user, in the updates tab: the
// banner about a newer speech model (with the pulsing dot on the tab
// button) and the block "Новости Тальвейн" with the pending message. Both
// show the back end's local snapshot only: asked at start, when the window
// comes back into view and after their own actions; every other change
// arrives as an event. Everything shown is inserted as text.
//
// Each block is one state ("notice", "message"): a query or an action asks
// for it, its event touches it, and the answer of a request that either
// has superseded is dropped (a status asked before "Прочитано" does not
// bring the message back).
"use strict";

var pendingModelNotice = null;  // {id, version} or null
var pendingMessage = null;      // {id, title, body, cta} or null
var messageBusy = false;

function updateTabButton() { return document.querySelector('.nav-item[data-tab="update"]'); }

// ---- model notice ----

// A snapshot carries the notice in `pending`; an object without that
// member is taken as the notice itself.
function modelNoticeOf(snapshot) {
  if (snapshot && typeof snapshot === "object" && "pending" in snapshot) return snapshot.pending;
  return snapshot;
}

function modelNoticeRender(snapshot) {
  var notice = normalizeModelNotice(modelNoticeOf(snapshot));
  var tab = updateTabButton();
  pendingModelNotice = notice;
  setText("model_notice_state", "");
  if (!notice) {
    show("model_notice", false);
    setText("model_notice_title", "");
    if (tab) tab.classList.remove("has-model-notice");
    return;
  }
  setText("model_notice_title", modelNoticeTitle(notice));
  show("model_notice", true);
  if (tab) tab.classList.add("has-model-notice");
}

function modelNoticeQuery() {
  return answers.take(answers.ask("notice"), invoke("cmd_model_notice_status")).then(modelNoticeRender, function () {});
}

function isShown(id) { var e = $(id); return !!e && !e.classList.contains("hidden"); }

// "К модели": the updates tab, the new version's card (or the installed
// versions) at the top of the view, then the notice is marked seen.
async function modelNoticeGo() {
  var notice = pendingModelNotice;
  if (!notice) return;
  showTab("update");
  if (modelNoticeGoPlan(isShown("models_new_card")).refresh) await modelsRefresh();
  var target = isShown("models_new_card") ? $("models_new_card") : $("models_installed");
  if (target && target.scrollIntoView) target.scrollIntoView({ behavior: "smooth", block: "start" });
  var request = answers.ask("notice");
  try {
    modelNoticeRender(await answers.take(request, invoke("cmd_model_notice_seen", { id: notice.id, version: notice.version })));
  } catch (e) {}
}

async function modelNoticeDefer() {
  var notice = pendingModelNotice;
  if (!notice) return;
  setText("model_notice_state", "");
  var request = answers.ask("notice");
  try {
    modelNoticeRender(await answers.take(request, invoke("cmd_model_notice_defer", { id: notice.id, version: notice.version })));
  } catch (e) {
    if (!isSuperseded(e)) setText("model_notice_state", "Ошибка: " + errText(e));
  }
}

// ---- publisher message ----

function messageFeedRender(snapshot) {
  var view = normalizeMessageSnapshot(snapshot);
  pendingMessage = view;
  setText("message_feed_state", "");
  if (!view) {
    show("message_feed", false);
    setText("message_feed_title", "");
    setText("message_feed_body", "");
    show("btn_message_open", false);
    return;
  }
  setText("message_feed_title", view.title);
  setText("message_feed_body", view.body);
  show("btn_message_open", messageButtons(view).open);
  show("message_feed", true);
}

function messageFeedQuery() {
  return answers.take(answers.ask("message"), invoke("cmd_message_status")).then(messageFeedRender, function () {});
}

function setMessageBusy(on) {
  messageBusy = on;
  ["btn_message_open", "btn_message_seen", "btn_message_defer"].forEach(function (id) { $(id).disabled = on; });
}

// One action on the pending message; a refusal (a stale snapshot, an
// unwritable inbox) leaves the message in place with the reason.
async function messageAction(cmd, id) {
  setMessageBusy(true);
  setText("message_feed_state", "");
  var request = answers.ask("message");
  try {
    messageFeedRender(await answers.take(request, invoke(cmd, { id: id })));
  } catch (e) {
    if (!isSuperseded(e)) setText("message_feed_state", "Ошибка: " + errText(e));
  } finally {
    setMessageBusy(false);
  }
}

function messageSeen() {
  if (pendingMessage && !messageBusy) return messageAction("cmd_message_seen", pendingMessage.id);
}

function messageDefer() {
  if (pendingMessage && !messageBusy) return messageAction("cmd_message_defer", pendingMessage.id);
}

function messageOpen() {
  var tab = pendingMessage && !messageBusy ? messageCtaTab(pendingMessage.cta) : null;
  if (!tab) return;
  showTab(tab);
  return messageAction("cmd_message_seen", pendingMessage.id);
}

// ---- wiring ----

settingsPart({
  wire: function () {
    $("btn_model_notice_go").addEventListener("click", modelNoticeGo);
    $("btn_model_notice_defer").addEventListener("click", modelNoticeDefer);
    $("btn_message_open").addEventListener("click", messageOpen);
    $("btn_message_seen").addEventListener("click", messageSeen);
    $("btn_message_defer").addEventListener("click", messageDefer);
    listenEvent("model-notice-changed", function (ev) {
      answers.touch("notice");
      modelNoticeRender(ev ? ev.payload : null);
    });
    listenEvent("message-feed-changed", function (ev) {
      answers.touch("message");
      messageFeedRender(ev ? ev.payload : null);
    });
    // A hidden window may have missed events: both snapshots are asked
    // again whenever it comes back into view.
    document.addEventListener("visibilitychange", function () {
      if (document.visibilityState !== "visible") return;
      modelNoticeQuery();
      messageFeedQuery();
    });
  },
  start: [
    { at: 40, run: modelNoticeQuery },
    { at: 80, run: messageFeedQuery }
  ]
});
