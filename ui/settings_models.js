// The speech-models panel, drawn in two places from one snapshot of
// cmd_models_status: the dictation tab's block "Модель" and the updates
// tab's area "Модель распознавания".
//
// States (newest_answers.js): "models" (the installed versions and which
// one is chosen: drawn from a status; written by "Выбрать", delete, the
// dictation tab's pick and the switch away from the manual file),
// "download" (the download block: drawn from a status and by the
// download's events; written by its start), "download-cancel" (written by
// the cancel; the download's phase events decide over both), "manual-path"
// (the manual file, written by the switch away from it; a save waits for
// it), "models-action" (the action line) and "wd-pick" (the dictation
// tab's version choice, which a status only watches).
//
// A write's answer is never dropped: every answer on the versions,
// success or failure, makes the panel ask for the status again once no
// newer write is on its way; the download's start and cancel do so when a
// status was passed over while they were on their way. A status answer
// draws a part only while no write on it is pending. The newest write's
// failure shows its reason.
"use strict";

var modelsSnapshot = null;
var modelsCancelWaiting = false;
var downloadShown = null;  // the download as the block shows it: a status's snapshot, a phase, or built from progress
var downloadPassedOver = false;  // a status answer left the download block alone while a start or cancel was on its way
var deleteArmed = null;  // the two-step state of the one armed delete button
var wdPickedKey = null;
var wdShownKey = "";  // the version the dictation tab's list showed when last drawn from a status
var wdClear = null;  // the two-step state of btn_wd_clear_manual

function manualPathOf(snap) { return (snap && typeof snap.manual_path === "string") ? snap.manual_path : ""; }
function isManual(snap) { return manualPathOf(snap).trim() !== ""; }
function installedOf(snap) { return (snap && Array.isArray(snap.installed)) ? snap.installed : []; }
function newerOf(snap) { return ((snap && Array.isArray(snap.catalog)) ? snap.catalog : []).filter(function (c) { return c && c.is_newer; }); }
function activeInstalled(snap) {
  return installedOf(snap).filter(function (i) { return i.is_active; })[0] || null;
}

// ---- refresh ----

// Resolves once the panel shows a status asked for after this call: a call
// made while a refresh runs waits for the one queued behind it, and the
// running one's answer, older than the reason for the call, is dropped.
//
// A status fills two fields: the versions and the catalogue ("models") and
// the download block ("download"). A progress or phase event speaks for
// the block alone, so the answer still draws the versions and the
// catalogue; the block stays as the events drew it.
var modelsRefresh = oneAtATime(async function () {
  var request = answers.ask(["models", "download"]);
  var picked = answers.watch("wd-pick");
  try {
    var got = await answers.takeFields(request, invoke("cmd_models_status"));
    var snap = got.value || {};
    var withDownload = got.fresh("download") && answers.drawable(request, "download") && downloadIdle();
    if (got.fresh("download")) downloadPassedOver = !withDownload;
    // a write on the versions still on its way asks again once it answers
    if (got.fresh("models") && answers.drawable(request, "models")) {
      modelsSnapshot = snap;
      drawModels(modelsSnapshot, withDownload, answers.current(picked));
    } else if (withDownload) {
      renderModelsDownload(snap.download || null);
    }
  } catch (e) {
    if (isSuperseded(e)) return;
    setBadge("models_badge", "status-err", "статус недоступен");
    setText("models_check_state", "Статус моделей недоступен: " + errText(e).slice(0, 80));
  }
}, function () { answers.touch(["models", "download"]); });

// `withDownload`: the snapshot's download is still the newest word on the
// download block; otherwise the block stays as the events drew it.
// `withPick`: no version was picked in the dictation tab since the status
// was asked; otherwise that block keeps the user's pick until the pick's
// own refresh.
function drawModels(snap, withDownload, withPick) {
  var manual = isManual(snap);
  var path = manualPathOf(snap);
  if (manual) {
    setText("models_manual", snap.manual_path_exists
      ? "Модель задана вручную (" + path + ") — управляемые выбор и загрузка заблокированы. Перейдите в «Диктовка» → «Дополнительно» и отключите свой файл."
      : "Свой GGML-файл не найден (" + path + ") — управляемые выбор и загрузка заблокированы, при записи путь будет пропущен. Отключите его в «Диктовка» → «Дополнительно».");
  }
  show("models_manual", manual);

  var list = $("models_installed");
  disarmDelete();
  list.textContent = "";
  var installed = installedOf(snap);
  if (installed.length === 0) list.appendChild(make("div", "legend", "Установленных моделей в менеджере нет (используется встроенная)."));
  installed.forEach(function (inst) { list.appendChild(installedRow(inst, path)); });

  var newer = newerOf(snap);
  var downloading = downloadRuns(withDownload ? snap.download : downloadShown);
  if (!manual && newer.length > 0 && !downloading) {
    var m = newer[0];
    setText("models_new_info", "Доступна модель " + m.id + " v" + m.version + ", " + fmtBytes(m.size) + (m.released ? " от " + m.released : ""));
    setText("models_new_notes", m.notes || "");
    // A card shown again (after a failed or cancelled download) offers the download again.
    $("btn_model_download").disabled = false;
    show("models_new_card", true);
  } else {
    show("models_new_card", false);
  }

  if (manual) {
    setBadge("models_badge", "status-warn", "модель задана вручную");
    setText("models_check_state", "управляемый выбор отключён (свой файл)");
  } else {
    setText("models_check_state", snap.error ? "каталог моделей недоступен" : "каталог моделей проверен: " + updNowStr());
    if (snap.error) setBadge("models_badge", "status-err", "каталог недоступен");
    else if (newer.length > 0) setBadge("models_badge", "status-info", "доступна модель");
    else setBadge("models_badge", "status-ok", "новых моделей нет");
  }
  if (withDownload) renderModelsDownload(snap.download || null);
  if (withPick) wdRefresh();
}

// ---- installed versions ----

function installedRow(inst, manualPath) {
  var row = make("div", "model-row");
  var info = make("div", "model-info");
  info.appendChild(make("span", "model-name", inst.id + " v" + inst.version));
  info.appendChild(make("span", "model-meta", fmtBytes(inst.size) + (inst.installed_at ? " · " + String(inst.installed_at).slice(0, 10) : "")));
  row.appendChild(info);
  var badges = make("div", "model-badges");
  installedBadges(inst, !rowSelectAllowed(manualPath)).forEach(function (t) { badges.appendChild(make("span", "status-ok", t)); });
  row.appendChild(badges);
  var actions = make("div", "model-actions");
  row.appendChild(actions);
  if (!inst.file_exists) {
    badges.appendChild(make("span", "status-warn", "файл отсутствует"));
    return row;
  }
  if (!inst.is_active && rowSelectAllowed(manualPath)) {
    var pick = make("button", "ghost", "Выбрать");
    pick.type = "button";
    pick.title = "модель подхватится со следующей записи";
    pick.addEventListener("click", async function () {
      var line = modelsAction();
      pick.disabled = true;
      var o = await modelsWrite("models", invoke("cmd_models_activate", { id: inst.id, version: inst.version }));
      if (o.ok || !answers.current(line)) return;
      setText("models_action_state", "Ошибка выбора: " + errText(o.error).slice(0, 80));
      pick.disabled = false;
    });
    actions.appendChild(pick);
  }
  if (canDelete(inst)) {
    var del = make("button", "danger", "Можно удалить");
    del.type = "button";
    var confirm = twoStep(6000,
      function () { setText(del, "Точно удалить? Освободится " + fmtBytes(inst.size)); },
      function () {
        if (deleteArmed === confirm) deleteArmed = null;
        setText(del, "Можно удалить");
      });
    del.addEventListener("click", async function () {
      if (deleteArmed !== confirm) disarmDelete();
      if (!confirm.press()) {
        deleteArmed = confirm;
        return;
      }
      var line = modelsAction();
      del.disabled = true;
      var o = await modelsWrite("models", invoke("cmd_models_delete", { id: inst.id, version: inst.version }));
      if (!answers.current(line)) return;
      if (o.ok) {
        setText("models_action_state", deletedText(inst, o.value));
        return;
      }
      setText("models_action_state", "Ошибка удаления: " + errText(o.error).slice(0, 80));
      del.disabled = false;
    });
    actions.appendChild(del);
  }
  return row;
}

// A command that changes the model manager (newest_answers.js): its answer,
// success or failure, superseded or not, has the panel ask for the status
// again once nothing newer is on its way. Answers the write's outcome.
async function modelsWrite(state, promise) {
  var o = await answers.write(state, promise);
  if (o.reload) modelsRefresh();
  return o;
}

// The download's start ("download") and cancel ("download-cancel"): a
// failure changed nothing, and a cancel's success says what the block
// shows; the status is asked again only when one was passed over while
// they were on their way.
async function downloadWrite(state, promise, refreshOnSuccess) {
  var o = await answers.write(state, promise);
  if ((o.ok && refreshOnSuccess) || (downloadIdle() && downloadPassedOver)) modelsRefresh();
  return o;
}

function downloadIdle() { return answers.pending("download") === 0 && answers.pending("download-cancel") === 0; }

// An action on the panel: the action line is emptied, and the answer of an
// earlier action no longer writes it.
function modelsAction() {
  setText("models_action_state", "");
  return answers.ask("models-action");
}

// The armed delete button reads "Можно удалить" again.
function disarmDelete() {
  if (deleteArmed) deleteArmed.disarm();
}

// ---- download ----

function renderModelsDownload(snap) {
  downloadShown = snap || null;
  var v = downloadView(snap);
  if (v.mode === "progress") {
    show("models_new_card", false);
    show("models_progress_wrap", true);
    show("btn_models_cancel", v.cancel);
    $("btn_models_cancel").disabled = modelsCancelWaiting;
    $("models_progress_bar").style.width = progressPct(snap) + "%";
    setText("models_progress_text", v.text);
    setText("models_state", "");
  } else if (v.mode === "done") {
    show("models_progress_wrap", false);
    $("models_progress_bar").style.width = "0%";
    setText("models_state", v.text);
    modelsCancelWaiting = false;
  } else {
    show("models_progress_wrap", false);
    modelsCancelWaiting = false;
  }
}

async function startModelDownload() {
  var snap = modelsSnapshot || {};
  if (isManual(snap)) {
    setText("models_action_state", "Загрузка недоступна: активен свой GGML-файл. Перейдите в «Диктовка» → «Дополнительно» и отключите свой файл.");
    return;
  }
  var m = newerOf(snap)[0];
  if (!m) return;
  modelsAction();
  var button = $("btn_model_download");
  button.disabled = true;
  setText("models_state", "");
  show("models_progress_wrap", true);
  show("btn_models_cancel", true);
  $("btn_models_cancel").disabled = false;
  modelsCancelWaiting = false;
  downloadShown = { id: m.id, version: m.version, phase: "downloading", downloaded: 0, total: m.size };
  $("models_progress_bar").style.width = "0%";
  setText("models_progress_text", "Загрузка " + m.id + " v" + m.version + "… 0 из " + fmtBytes(m.size));
  show("models_new_card", false);
  // The start answers only once the catalogue has been fetched; until then
  // the block shows the download the user asked for, and a status does not
  // draw over it.
  // A started download: the status catches up even if events were missed.
  var o = await downloadWrite("download", invoke("cmd_models_download", { id: m.id }), true);
  if (o.ok || !o.newest) return;
  downloadShown = null;
  show("models_progress_wrap", false);
  show("models_new_card", true);
  button.disabled = false;
  setText("models_state", "Ошибка: " + errText(o.error).slice(0, 100));
}

// The cancel is a write on the download block too; its refusal leaves the
// block to the status asked after it.
async function cancelModelDownload() {
  var line = modelsAction();
  answers.touch("download");  // a status asked before the cancel no longer draws the block
  var o = await downloadWrite("download-cancel", invoke("cmd_models_cancel"));
  if (o.ok) {
    if (!o.newest) return;
    modelsCancelWaiting = true;
    if (downloadShown) downloadShown.phase = "cancelling";
    $("btn_models_cancel").disabled = true;
    setText("models_progress_text", "Останавливаю загрузку…");
  } else if (answers.current(line)) {
    setText("models_action_state", "Отмена недоступна: " + errText(o.error).slice(0, 80));
  }
}

// A progress event says how far one download got: it draws the block (a
// page loaded in the middle of a download shows it from the first event)
// and supersedes the block's part of a status asked before it, not the
// versions or the catalogue.
function onModelsProgress(ev) {
  answers.touch("download");
  var next = downloadAfterProgress(downloadShown, (ev && ev.payload) || {});
  if (!modelsCancelWaiting) { renderModelsDownload(next); return; }
  downloadShown = next;
  $("models_progress_bar").style.width = progressPct(next) + "%";
}

async function refreshButton() {
  var b = $("btn_models_refresh");
  b.disabled = true;
  setText(b, "Обновляю…");
  try { await modelsRefresh(); } finally { b.disabled = false; setText(b, "Обновить список"); }
}

// ---- the dictation tab's block ----

function wdRefresh() {
  var snap = modelsSnapshot || {};
  var installed = installedOf(snap).filter(function (i) { return i.file_exists; });
  var select = $("wd_model_pick");
  var remembered = select.value;
  select.textContent = "";
  if (installed.length === 0) {
    var none = make("option", null, "— установленных версий нет —");
    none.value = "";
    select.appendChild(none);
  }
  installed.forEach(function (i) {
    var o = make("option", null, pickLabel(i));
    o.value = modelKey(i);
    select.appendChild(o);
  });
  var active = installed.filter(function (i) { return i.is_active; })[0] || null;
  if (active) select.value = modelKey(active);
  else if (Array.prototype.some.call(select.options, function (o) { return o.value === remembered; })) select.value = remembered;

  wdShownKey = select.value;
  setText("wd_model_count", installedCountLabel(installed.length));
  var path = manualPathOf(snap);
  var manual = isManual(snap);
  var activeAny = activeInstalled(snap);
  setText("wd_model_selected", manual ? "Управляемый выбор перекрыт своим GGML-файлом — см. «Дополнительно» ниже"
    : activeAny ? "Выбрана для следующей записи: v" + activeAny.version
    : "Управляемая версия не выбрана (используется встроенная)");
  setText("wd_model_loaded", loadedLabel(snap.loaded_model || null) + loadedChangeNote(snap.loaded_model || null, activeAny, path));
  if (manual) {
    if (snap.manual_path_exists) {
      setText("wd_manual_warn_text", "Используется свой GGML-файл — он перекрывает управляемый выбор: " + path);
      $("wd_advanced").open = true;
    } else {
      setText("wd_manual_warn_text", "Свой GGML-файл не найден (" + path + ") — при записи он будет пропущен");
    }
    show("wd_manual_warn", true);
  } else {
    show("wd_manual_warn", false);
    if (wdClear) wdClear.disarm();
  }
}

function installedByKey(key) {
  return installedOf(modelsSnapshot).filter(function (i) { return modelKey(i) === key; })[0] || null;
}

async function onWdPick() {
  // The user's pick: a status asked before it would put the old choice back.
  answers.touch("wd-pick");
  var select = $("wd_model_pick");
  var inst = installedByKey(select.value);
  if (!inst) return;
  var snap = modelsSnapshot || {};
  var plan = applyPick(manualPathOf(snap), !!snap.manual_path_exists, inst);
  if (plan.action === "select") {
    var o = await modelsWrite("models", invoke("cmd_models_select", { id: inst.id, version: inst.version, clearManual: false }));
    if (o.ok || !o.newest) return;
    setText("save_result", "Ошибка выбора модели: " + errText(o.error).slice(0, 80));
    // the list shows the version the back end keeps again
    select.value = wdShownKey;
    wdRefresh();
  } else if (plan.action === "confirm_clear") {
    wdPickedKey = modelKey(inst);
    wdClear.disarm();
    setText("wd_manual_warn_text", plan.message);
    show("wd_manual_warn", true);
    setText("btn_wd_clear_manual", "Подтвердить: сбросить свой файл и выбрать");
  }
}

// Switches from the manual file to a managed version: a write on the
// versions and on the manual path, which a save waits for.
async function onWdClearManual() {
  if (!wdClear.press()) return;
  var inst = (wdPickedKey && installedByKey(wdPickedKey)) || installedByKey($("wd_model_pick").value) ||
    activeInstalled(modelsSnapshot);
  if (!inst) return;
  var button = $("btn_wd_clear_manual");
  button.disabled = true;
  var edits = answers.watch(fieldState("whisper_model_path"));
  var sent = invoke("cmd_models_select", { id: inst.id, version: inst.version, clearManual: true }).then(function (v) {
    // the field follows before a save waiting for this goes out, unless
    // the user typed another path meanwhile
    if (answers.current(edits)) $("whisper_model_path").value = "";
    return v;
  });
  var path = answers.write("manual-path", sent, function () { return ""; });
  var o = await modelsWrite("models", sent);
  await path;
  if (o.ok) {
    wdPickedKey = null;
  } else if (o.newest) {
    setText("save_result", "Ошибка: " + errText(o.error).slice(0, 80));
  }
  button.disabled = false;
  setText(button, "Перейти на управляемую версию");
}

settingsPart({
  wire: function () {
    wdClear = twoStep(6000,
      function () { setText("btn_wd_clear_manual", "Точно? Нажмите ещё раз"); },
      function () { setText("btn_wd_clear_manual", "Перейти на управляемую версию"); });
    $("btn_model_download").addEventListener("click", startModelDownload);
    $("btn_models_cancel").addEventListener("click", cancelModelDownload);
    $("btn_models_refresh").addEventListener("click", refreshButton);
    $("wd_open_versions").addEventListener("click", function () { showTab("update"); });
    $("wd_model_pick").addEventListener("change", onWdPick);
    $("btn_wd_clear_manual").addEventListener("click", onWdClearManual);
    listenEvent("models-progress", onModelsProgress);
    // A phase is what the back end's download is in: a start or cancel on
    // its way no longer decides the block.
    listenEvent("models-phase", function (ev) {
      var phase = (ev && ev.payload) || null;
      answers.fact("download", phase);
      answers.fact("download-cancel", phase);
      renderModelsDownload(phase);
    });
    ["models-download-finished", "models-download-failed", "models-download-cancelled"].forEach(function (name) {
      listenEvent(name, function () {
        answers.touch(["models", "download"]);
        modelsRefresh();
      });
    });
  },
  start: [{ at: 30, run: function () { return modelsRefresh(); } }]
});
