// Pure rules of the speech-models panel: sizes, progress, the download
// block's look, the badges and buttons of an installed version, and the
// texts of the dictation tab's model block. No DOM, no bridge.
"use strict";

function numberOr0(v) {
  var n = typeof v === "number" ? v : Number(v);
  return typeof v === "number" || (typeof v === "string" && v.trim() !== "") ? (isFinite(n) ? n : 0) : 0;
}

function fmtBytes(bytes) {
  var b = numberOr0(bytes);
  if (b >= 1e9) return (b / 1e9).toFixed(1).replace(".", ",") + " ГБ";
  return Math.round(b / 1e6) + " МБ";
}

function progressPct(snap) {
  var s = snap || {};
  var total = numberOr0(s.total);
  var done = numberOr0(s.downloaded);
  if (total === 0) return 0;
  return Math.min(100, Math.round((done * 100) / total));
}

function downloadLabel(snap) {
  return snap && snap.id ? snap.id + " v" + snap.version : "модель";
}

function downloadingText(snap) {
  var total = numberOr0(snap && snap.total);
  return "Загрузка " + downloadLabel(snap) + "… " + fmtBytes(snap && snap.downloaded) + " из " +
    (total === 0 ? "?" : fmtBytes(total)) + " (" + progressPct(snap) + "%)";
}

function downloadView(snap) {
  var phase = snap && snap.phase;
  var label = downloadLabel(snap);
  switch (phase) {
    case "downloading": return { mode: "progress", cancel: true, text: downloadingText(snap) };
    case "cancelling": return { mode: "progress", cancel: false, text: "Останавливаю загрузку…" };
    case "verifying": return { mode: "progress", cancel: false, text: "Проверяю целостность " + label + " (sha256)…" };
    case "installing": return { mode: "progress", cancel: false, text: "Устанавливаю " + label + "…" };
    case "completed":
      return { mode: "done", cancel: false,
        text: snap.reason ? "Установлена, но НЕ выбрана: " + snap.reason : "Установлена и выбрана для следующей записи" };
    case "cancelled": return { mode: "done", cancel: false, text: "Загрузка отменена" };
    case "failed": return { mode: "done", cancel: false, text: "Ошибка загрузки: " + (snap.reason || "неизвестная") };
    default: return { mode: "idle", cancel: false, text: "" };
  }
}

// The download block after a progress event, which speaks for the bytes
// of one download and nothing else: a block that already follows that
// download keeps its phase (a stop asked for, the check, the install); any
// other block (idle, an ended download, another model) now shows this one
// downloading.
var PROGRESS_PHASES = ["downloading", "cancelling", "verifying", "installing"];

function downloadAfterProgress(shown, progress) {
  var p = progress || {};
  var same = !!shown && PROGRESS_PHASES.indexOf(shown.phase) >= 0 && shown.id === p.id && shown.version === p.version;
  return { id: p.id, version: p.version, phase: same ? shown.phase : "downloading", downloaded: p.downloaded, total: p.total };
}

// Whether a download runs as far as the block shows.
function downloadRuns(shown) { return !!shown && PROGRESS_PHASES.indexOf(shown.phase) >= 0; }

function installedBadges(inst, manualMode) {
  var out = [];
  if (!inst) return out;
  if (inst.is_loaded) out.push("Сейчас используется");
  if (inst.is_active) out.push(manualMode ? "Выбрана в менеджере — перекрыта своим файлом" : "Выбрана для следующей записи");
  return out;
}

function isBlank(s) { return typeof s !== "string" || s.trim() === ""; }

function rowSelectAllowed(manualPath) { return isBlank(manualPath); }

function canDelete(inst) { return !!inst && !!inst.file_exists && !inst.is_active && !inst.is_loaded; }

function modelKey(inst) { return inst.id + "|" + inst.version; }

function pickLabel(inst) { return inst.id + " · v" + inst.version + " · " + fmtBytes(inst.size); }

function applyPick(manualPath, manualExists, inst) {
  if (!inst) return { action: "block", message: "" };
  if (!isBlank(manualPath)) {
    if (!manualExists)
      return { action: "confirm_clear",
        message: "Свой файл не найден (" + manualPath + "). Выбрать «" + pickLabel(inst) + "» и сбросить мёртвый путь?" };
    return { action: "confirm_clear",
      message: "Активен свой GGML-файл — он перекрывает управляемый выбор. Выбрать «" + pickLabel(inst) + "» и сбросить свой файл?" };
  }
  return { action: "select", message: "" };
}

function loadedLabel(lm) {
  if (!lm) return "Сейчас в памяти: пока не загружена — подгрузится при следующей записи";
  if (lm.source === "managed") return "Сейчас в памяти: " + lm.id + " v" + lm.version;
  if (lm.source === "bundle") return "Сейчас в памяти: встроенная модель бандла";
  return "Сейчас в памяти: свой GGML-файл" + (lm.path ? " (" + lm.path + ")" : "");
}

function installedCountLabel(n) { return n > 0 ? "Доступно версий: " + n : ""; }

function loadedChangeNote(lm, activeInst, manualPath) {
  if (!lm || lm.source !== "managed" || !activeInst || !isBlank(manualPath)) return "";
  if (lm.id === activeInst.id && lm.version === activeInst.version) return "";
  return " — сменится на v" + activeInst.version + " при следующей записи";
}

// The line after a deletion. The back end answers the bytes it freed; a
// version whose file was already gone frees nothing, and the line says so.
function deletedText(inst, freed) {
  var head = "Удалена " + inst.id + " v" + inst.version;
  var b = numberOr0(freed);
  if (b <= 0) return head + "; файла на диске уже не было — место не освободилось";
  return head + ", освобождено " + fmtBytes(b);
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = { fmtBytes: fmtBytes, progressPct: progressPct, downloadView: downloadView, downloadingText: downloadingText,
    downloadAfterProgress: downloadAfterProgress, downloadRuns: downloadRuns,
    installedBadges: installedBadges, rowSelectAllowed: rowSelectAllowed, canDelete: canDelete, modelKey: modelKey,
    pickLabel: pickLabel, applyPick: applyPick, loadedLabel: loadedLabel, installedCountLabel: installedCountLabel,
    loadedChangeNote: loadedChangeNote, deletedText: deletedText };
}
