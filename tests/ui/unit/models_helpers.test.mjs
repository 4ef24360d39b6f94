// The speech-models panel's pure rules.
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadScript } from "../load_script.mjs";

// Values made in the script's own context compared by their JSON form.
const same = (actual, expected, message) => assert.deepEqual(JSON.parse(JSON.stringify(actual)), expected, message);

const m = loadScript("models_helpers.js");

test("fmtBytes: gigabytes with a decimal comma, megabytes rounded", () => {
  for (const [bytes, text] of [
    [1600000000, "1,6 ГБ"], [574000000, "574 МБ"], [999999999, "1000 МБ"], [1e9, "1,0 ГБ"],
    [0, "0 МБ"], [null, "0 МБ"], ["abc", "0 МБ"], [undefined, "0 МБ"], ["2500000000", "2,5 ГБ"],
  ]) assert.equal(m.fmtBytes(bytes), text, String(bytes));
});

test("progressPct: capped at 100, 0 without a total", () => {
  for (const [snap, pct] of [
    [{ downloaded: 50, total: 200 }, 25], [{ downloaded: 300, total: 200 }, 100], [{ downloaded: 5 }, 0],
    [{ downloaded: 5, total: null }, 0], [{ downloaded: "x", total: 10 }, 0], [null, 0], [{ downloaded: 1, total: 3 }, 33],
  ]) assert.equal(m.progressPct(snap), pct, JSON.stringify(snap));
});

test("downloadView by phase", () => {
  const base = { id: "ggml-small", version: 3, downloaded: 287000000, total: 574000000 };
  const cases = [
    [{ ...base, phase: "downloading" }, "progress", true, "Загрузка ggml-small v3… 287 МБ из 574 МБ (50%)"],
    [{ phase: "downloading", downloaded: 5 }, "progress", true, "Загрузка модель… 0 МБ из ? (0%)"],
    [{ ...base, phase: "cancelling" }, "progress", false, "Останавливаю загрузку…"],
    [{ ...base, phase: "verifying" }, "progress", false, "Проверяю целостность ggml-small v3 (sha256)…"],
    [{ ...base, phase: "installing" }, "progress", false, "Устанавливаю ggml-small v3…"],
    [{ ...base, phase: "completed", reason: "активна своя модель" }, "done", false, "Установлена, но НЕ выбрана: активна своя модель"],
    [{ ...base, phase: "completed", reason: null }, "done", false, "Установлена и выбрана для следующей записи"],
    [{ ...base, phase: "cancelled" }, "done", false, "Загрузка отменена"],
    [{ ...base, phase: "failed", reason: "HTTP 404" }, "done", false, "Ошибка загрузки: HTTP 404"],
    [{ ...base, phase: "failed" }, "done", false, "Ошибка загрузки: неизвестная"],
    [{ ...base, phase: "idle" }, "idle", false, ""],
    [null, "idle", false, ""],
  ];
  for (const [snap, mode, cancel, text] of cases)
    same(m.downloadView(snap), { mode, cancel, text }, JSON.stringify(snap));
});

test("installed version: badges, select and delete", () => {
  const v = (o) => ({ id: "m", version: 1, size: 1, file_exists: true, is_active: false, is_loaded: false, ...o });
  same(m.installedBadges(v({ is_loaded: true, is_active: true }), false), ["Сейчас используется", "Выбрана для следующей записи"]);
  same(m.installedBadges(v({ is_active: true }), true), ["Выбрана в менеджере — перекрыта своим файлом"]);
  same(m.installedBadges(v({}), false), []);
  for (const [inst, ok] of [[v({}), true], [v({ is_active: true }), false], [v({ is_loaded: true }), false],
    [v({ file_exists: false }), false], [null, false]]) assert.equal(m.canDelete(inst), ok, JSON.stringify(inst));
  for (const [path, ok] of [["", true], ["  ", true], [null, true], ["/x.bin", false]]) assert.equal(m.rowSelectAllowed(path), ok);
});

test("applyPick asks before it drops a manual file", () => {
  const inst = { id: "ggml-small", version: 2, size: 574000000 };
  same(m.applyPick("", false, inst), { action: "select", message: "" });
  same(m.applyPick("/x.bin", false, null), { action: "block", message: "" });
  same(m.applyPick("/gone.bin", false, inst), { action: "confirm_clear",
    message: "Свой файл не найден (/gone.bin). Выбрать «ggml-small · v2 · 574 МБ» и сбросить мёртвый путь?" });
  same(m.applyPick("/x.bin", true, inst), { action: "confirm_clear",
    message: "Активен свой GGML-файл — он перекрывает управляемый выбор. Выбрать «ggml-small · v2 · 574 МБ» и сбросить свой файл?" });
});

test("loaded model lines", () => {
  const active = { id: "m", version: 3 };
  for (const [lm, text] of [
    [null, "Сейчас в памяти: пока не загружена — подгрузится при следующей записи"],
    [{ id: "m", version: 2, source: "managed" }, "Сейчас в памяти: m v2"],
    [{ source: "bundle" }, "Сейчас в памяти: встроенная модель бандла"],
    [{ source: "unknown", path: "/a.bin" }, "Сейчас в памяти: свой GGML-файл (/a.bin)"],
    [{ source: "unknown" }, "Сейчас в памяти: свой GGML-файл"],
  ]) assert.equal(m.loadedLabel(lm), text);
  assert.equal(m.loadedChangeNote({ id: "m", version: 2, source: "managed" }, active, ""), " — сменится на v3 при следующей записи");
  assert.equal(m.loadedChangeNote({ id: "m", version: 3, source: "managed" }, active, ""), "");
  assert.equal(m.loadedChangeNote({ id: "m", version: 2, source: "managed" }, active, "/x.bin"), "");
  assert.equal(m.loadedChangeNote({ id: "m", version: 2, source: "bundle" }, active, ""), "");
  assert.equal(m.installedCountLabel(2), "Доступно версий: 2");
  assert.equal(m.installedCountLabel(0), "");
});

test("deletedText: the freed size, or that nothing was freed", () => {
  const inst = { id: "ggml-small", version: 1 };
  assert.equal(m.deletedText(inst, 574000000), "Удалена ggml-small v1, освобождено 574 МБ");
  assert.equal(m.deletedText(inst, 0), "Удалена ggml-small v1; файла на диске уже не было — место не освободилось");
  assert.equal(m.deletedText(inst, null), "Удалена ggml-small v1; файла на диске уже не было — место не освободилось");
});

test("downloadAfterProgress: the bytes of one download; its phase only when the block follows another or none", () => {
  const p = { id: "ggml-small", version: 3, downloaded: 120, total: 300 };
  const at = (phase, o = {}) => ({ id: "ggml-small", version: 3, phase, downloaded: 60, total: 300, ...o });
  for (const [shown, phase] of [
    [null, "downloading"],
    [at("downloading"), "downloading"],
    [at("cancelling"), "cancelling"],
    [at("installing"), "installing"],
    [at("completed"), "downloading"],
    [at("failed"), "downloading"],
    [at("cancelling", { version: 2 }), "downloading"],
    [at("verifying", { id: "ggml-base" }), "downloading"],
  ]) {
    same(m.downloadAfterProgress(shown, p), { ...p, phase }, JSON.stringify(shown));
    assert.equal(m.downloadRuns(m.downloadAfterProgress(shown, p)), true);
  }
  for (const [shown, runs] of [[null, false], [at("completed"), false], [at("verifying"), true], [{ phase: "idle" }, false]])
    assert.equal(m.downloadRuns(shown), runs, JSON.stringify(shown));
});
