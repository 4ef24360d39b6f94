// The updates tab's area "Приложение": the installed version, the check
// (silent at every start, or on request), the tab marker, the card of an
// available update with its change list, and the two-step install with
// the download's progress and the relaunch.
"use strict";

var updEndpoint = "";      // the endpoint the back end last reported
var updChecking = false;
var updRelaunchTimer = null;
var updInstall = null;     // the two-step state of btn_update_install
var updInstalling = null;  // the install as the page knows it (updInstallView), null when none

function updSetMarker(on) {
  var item = document.querySelector('.nav-item[data-tab="update"]');
  if (item) item.classList.toggle("has-update", on);
}

async function updCheck(silent) {
  if (updChecking) return;
  updChecking = true;
  var button = $("btn_update_check");
  if (!silent) { button.disabled = true; button.textContent = "Проверяю…"; }
  // The check fills the versions and whether an update is available; a
  // finished download speaks for the latter. Neither says whether an
  // install runs: only the install's own events do.
  var check = answers.ask(["upd-versions", "upd-available"]);
  try {
    var got = await answers.takeFields(check, invoke("cmd_update_check"));
    updApplyResult(got.value || {}, got.fresh("upd-available"));
  } catch (e) {
    if (isSuperseded(e)) return;
    setBadge("upd_badge", "status-err", "нет связи");
    setText("upd_check_state", "проверка недоступна" + (silent ? "" : ": " + errText(e).slice(0, 80)));
  } finally {
    updChecking = false;
    if (!silent) { button.disabled = false; button.textContent = "Проверить обновления"; }
  }
}

function updApplyResult(r, withAvailable) {
  setText("upd_installed", "Установлена версия " + r.current);
  if (r.endpoint) updEndpoint = String(r.endpoint);
  if (r.error) {
    // What an earlier successful check found stays as it is.
    setBadge("upd_badge", "status-err", "нет связи");
    setText("upd_check_state", "проверка недоступна");
    return;
  }
  var now = updNowStr();
  storageSet("talvane_upd_checked", now);
  setText("upd_check_state", "последняя проверка: " + now);
  if (withAvailable === false) return;
  if (r.available) {
    setBadge("upd_badge", "status-info", "доступна " + r.available.version);
    updShowCard(r.available, r.current);
  } else {
    storageRemove("talvane_upd_avail");
    updSetMarker(false);
    if (!updInstalling) show("upd_card", false);
    setBadge("upd_badge", "status-ok", "у вас последняя версия " + r.current);
  }
}

function updShowCard(available, current) {
  storageSet("talvane_upd_avail", String(available.version));
  updSetMarker(true);
  show("upd_card", true);
  setText("upd_card_title", "Доступна версия " + available.version);
  setText("upd_card_info", updCardInfo(available));
  // A change list fetched for an older card is dropped.
  answers.take(answers.ask("changelog"), updFetchChangelog(current)).then(function (sections) {
    updRenderChangelog(sections, available.notes);
  }, function () {});
}

// The sections newer than `current`, or null when there is no list.
async function updFetchChangelog(current) {
  var url = changelogUrl(updEndpoint);
  if (!url) return null;
  try {
    var response = await fetch(url, { credentials: "omit", cache: "no-store" });
    if (!response.ok) return null;
    return changelogSince(await response.text(), current);
  } catch (e) {
    return null;
  }
}

function updRenderChangelog(sections, notes) {
  var box = $("upd_changelog");
  box.textContent = "";
  var hasSections = !!sections && sections.length > 0;
  if (!hasSections && !notes) { show(box, false); return; }
  if (hasSections) {
    sections.forEach(function (s) {
      box.appendChild(make("div", "upd-changelog-head", changelogHeading(s)));
      var list = make("ul");
      s.items.forEach(function (item) { list.appendChild(make("li", null, item)); });
      box.appendChild(list);
    });
  } else {
    box.appendChild(make("div", null, "Описание обновления: " + notes));
  }
  show(box, true);
}

// ---- install ----

function updArm() {
  show("upd_confirm", true);
  setText("btn_update_install", "Точно обновить? Нажмите ещё раз");
}

function updDisarm() {
  show("upd_confirm", false);
  setText("btn_update_install", "Обновить сейчас");
}

// The card as an install shows it: the progress block instead of the
// buttons, whatever a check says about the available version.
function updDrawInstall(install) {
  updInstalling = install;
  var view = updInstallView(install);
  if (!view) return;
  if (updInstall && updInstall.armed) updInstall.disarm();
  updDisarm();
  show("upd_card", true);
  $("btn_update_install").disabled = true;
  show("btn_update_later", false);
  $("upd_progress_bar").style.width = view.pct + "%";
  setText("upd_progress_text", view.text);
  show("upd_progress_wrap", true);
}

async function updInstallClick() {
  if (!updInstall.press()) return;
  updDrawInstall({ phase: "starting" });
  var button = $("btn_update_install");
  try {
    await invoke("cmd_update_install");
  } catch (e) {
    updInstalling = null;
    show("upd_progress_wrap", false);
    button.disabled = false;
    show("btn_update_later", true);
    setText("upd_card_info", "Ошибка обновления: " + errText(e).slice(0, 120));
  }
}

// A progress event says an install is downloading, and how far: a page
// loaded in the middle of one shows it, not "Обновить сейчас".
function updOnProgress(ev) {
  var p = (ev && ev.payload) || {};
  updDrawInstall({ phase: "downloading", downloaded: p.downloaded, total: p.total });
}

// The back end restarts by itself after installing; the page asks once
// more 1500 ms later in case it did not.
function updOnDownloadFinished() {
  answers.touch("upd-available");
  updDrawInstall({ phase: "finished" });
  storageRemove("talvane_upd_avail");
  if (updRelaunchTimer) return;
  updRelaunchTimer = setTimeout(function () { invoke("cmd_update_relaunch").catch(function () {}); }, 1500);
}

function updStart() {
  updSetMarker(!!storageGet("talvane_upd_avail"));
  var checked = storageGet("talvane_upd_checked");
  setText("upd_check_state", checked ? "последняя проверка: " + checked : "ещё не проверялось");
  return updCheck(true);
}

settingsPart({
  wire: function () {
    updInstall = twoStep(6000, updArm, updDisarm);
    $("btn_update_check").addEventListener("click", function () { updCheck(false); });
    $("btn_update_install").addEventListener("click", updInstallClick);
    $("btn_update_later").addEventListener("click", function () { show("upd_card", false); });
    listenEvent("update-progress", updOnProgress);
    listenEvent("update-download-finished", updOnDownloadFinished);
  },
  start: [{ at: 20, run: updStart }]
});
