// The speech-models panel: a whole download (progress, done, failure,
// retry, cancel), select and delete, the manual file, and the dictation
// tab's block.
import assert from "node:assert/strict";
import { test } from "node:test";
import { reject } from "../harness.mjs";
import { installed, modelsStatus, openSettings, text } from "./settings_fixture.mjs";

const newer = { id: "ggml-large-v3-turbo", version: 3, size: 1624000000, notes: "<b>точнее</b>", released: "2026-12-01", is_newer: true };
const openUpdates = (ui) => ui.page.click('.nav-item[data-tab="update"]');
const visible = (ui, sel) => ui.page.isVisible(sel);

test("a download from the card to done, with progress events", async () => {
  const ui = await openSettings({ cmd_models_status: modelsStatus({ catalog: [newer] }), cmd_models_download: null });
  try {
    await openUpdates(ui);
    assert.equal(await text(ui, "#models_new_info"), "Доступна модель ggml-large-v3-turbo v3, 1,6 ГБ от 2026-12-01");
    assert.equal(await text(ui, "#models_new_notes"), "<b>точнее</b>");
    assert.equal(await text(ui, "#models_badge"), "доступна модель");
    ui.answer("cmd_models_status", modelsStatus({ catalog: [newer],
      download: { phase: "downloading", id: newer.id, version: 3, downloaded: 0, total: 1624000000, reason: null, generation: 1 } }));
    await ui.page.click("#btn_model_download");
    assert.deepEqual(await ui.waitForCall("cmd_models_download"), [{ id: "ggml-large-v3-turbo" }]);
    await ui.waitForCall("cmd_models_status", 2);
    await ui.fire("models-progress", { id: newer.id, version: 3, downloaded: 812000000, total: 1624000000 });
    assert.equal(await text(ui, "#models_progress_text"), "Загрузка ggml-large-v3-turbo v3… 812 МБ из 1,6 ГБ (50%)");
    assert.equal(await ui.page.evaluate(() => document.getElementById("models_progress_bar").style.width), "50%");
    assert.equal(await visible(ui, "#models_new_card"), false);
    await ui.fire("models-phase", { id: newer.id, version: 3, phase: "verifying", downloaded: 1624000000, total: 1624000000 });
    assert.equal(await text(ui, "#models_progress_text"), "Проверяю целостность ggml-large-v3-turbo v3 (sha256)…");
    assert.equal(await visible(ui, "#btn_models_cancel"), false);
    ui.answer("cmd_models_status", modelsStatus({ installed: [installed({ id: newer.id, version: 3, is_active: true }), installed({ version: 2, is_loaded: true })],
      download: { phase: "completed", id: newer.id, version: 3, downloaded: 1, total: 1, reason: null, generation: 1 } }));
    await ui.fire("models-download-finished", null);
    await ui.page.waitForFunction(() => document.getElementById("models_state").textContent !== "");
    assert.equal(await text(ui, "#models_state"), "Установлена и выбрана для следующей записи");
    assert.equal(await visible(ui, "#models_progress_wrap"), false);
    assert.equal(await text(ui, "#wd_model_selected"), "Выбрана для следующей записи: v3");
    assert.equal(await text(ui, "#wd_model_loaded"), "Сейчас в памяти: ggml-small v2 — сменится на v3 при следующей записи");
  } finally {
    await ui.close();
  }
});

test("after a failed download the card offers the download again; a refused start says why", async () => {
  const ui = await openSettings({ cmd_models_status: modelsStatus({ catalog: [newer] }), cmd_models_download: null });
  try {
    await openUpdates(ui);
    ui.answer("cmd_models_status", modelsStatus({ catalog: [newer],
      download: { phase: "downloading", id: newer.id, version: 3, downloaded: 0, total: 9, reason: null, generation: 1 } }));
    await ui.page.click("#btn_model_download");
    await ui.waitForCall("cmd_models_status", 2);
    assert.equal(await ui.page.isEnabled("#btn_model_download"), false);
    ui.answer("cmd_models_status", modelsStatus({ catalog: [newer],
      download: { phase: "failed", id: newer.id, version: 3, downloaded: 5, total: 9, reason: "sha256 не совпал", generation: 1 } }));
    await ui.fire("models-download-failed", null);
    await ui.page.waitForFunction(() => document.getElementById("models_state").textContent.startsWith("Ошибка загрузки"));
    assert.equal(await text(ui, "#models_state"), "Ошибка загрузки: sha256 не совпал");
    assert.equal(await visible(ui, "#models_new_card"), true);
    assert.equal(await ui.page.isEnabled("#btn_model_download"), true);
    ui.answer("cmd_models_download", reject("идёт другое скачивание " + "z".repeat(120)));
    await ui.page.click("#btn_model_download");
    await ui.page.waitForFunction(() => document.getElementById("models_state").textContent.startsWith("Ошибка:"));
    assert.equal(await text(ui, "#models_state"), "Ошибка: " + ("идёт другое скачивание " + "z".repeat(120)).slice(0, 100));
    assert.equal(await ui.page.isEnabled("#btn_model_download"), true);
    assert.equal(await visible(ui, "#models_progress_wrap"), false);
  } finally {
    await ui.close();
  }
});

test("cancel: waiting text until the cancelled result; a late cancel says it cannot", async () => {
  const downloading = { phase: "downloading", id: newer.id, version: 3, downloaded: 100000000, total: 0, reason: null, generation: 1 };
  const ui = await openSettings({ cmd_models_status: modelsStatus({ catalog: [newer], download: downloading }),
    cmd_models_cancel: null });
  try {
    await openUpdates(ui);
    assert.equal(await text(ui, "#models_progress_text"), "Загрузка ggml-large-v3-turbo v3… 100 МБ из ? (0%)");
    assert.equal(await visible(ui, "#models_new_card"), false, "no new-model card while a download runs");
    await ui.page.click("#btn_models_cancel");
    await ui.page.waitForFunction(() => document.getElementById("btn_models_cancel").disabled);
    assert.equal(await text(ui, "#models_progress_text"), "Останавливаю загрузку…");
    await ui.fire("models-progress", { id: newer.id, version: 3, downloaded: 200000000, total: 0 });
    assert.equal(await text(ui, "#models_progress_text"), "Останавливаю загрузку…");
    ui.answer("cmd_models_status", modelsStatus({ catalog: [newer], download: { ...downloading, phase: "cancelled" } }));
    await ui.fire("models-download-cancelled", null);
    await ui.page.waitForFunction(() => document.getElementById("models_state").textContent === "Загрузка отменена");
    assert.equal(await visible(ui, "#models_progress_wrap"), false);
    assert.equal(await ui.page.isEnabled("#btn_model_download"), true);

    ui.answer("cmd_models_cancel", reject("загрузка уже в фазе verifying — завершается"));
    await ui.fire("models-phase", { id: newer.id, version: 3, phase: "downloading", downloaded: 1, total: 2 });
    await ui.page.click("#btn_models_cancel");
    await ui.page.waitForFunction(() => document.getElementById("models_action_state").textContent !== "");
    assert.equal(await text(ui, "#models_action_state"), "Отмена недоступна: загрузка уже в фазе verifying — завершается");
  } finally {
    await ui.close();
  }
});

test("delete asks twice and reports the bytes freed, or that nothing was freed", async () => {
  const three = modelsStatus({ installed: [installed({ version: 3, is_active: true, is_loaded: true }),
    installed({ version: 2 }), installed({ version: 1, size: 0, file_exists: true })] });
  const ui = await openSettings({ cmd_models_status: three, cmd_models_delete: 574000000 });
  try {
    await openUpdates(ui);
    const rows = ui.page.locator(".model-row");
    assert.deepEqual(await rows.locator("button").allTextContents(), ["Выбрать", "Можно удалить", "Выбрать", "Можно удалить"]);
    await rows.nth(1).locator("button.danger").click();
    assert.equal(await rows.nth(1).locator("button.danger").textContent(), "Точно удалить? Освободится 574 МБ");
    assert.deepEqual(await ui.callsOf("cmd_models_delete"), []);
    await rows.nth(1).locator("button.danger").click();
    assert.deepEqual(await ui.waitForCall("cmd_models_delete"), [{ id: "ggml-small", version: 2 }]);
    await ui.page.waitForFunction(() => document.getElementById("models_action_state").textContent !== "");
    assert.equal(await text(ui, "#models_action_state"), "Удалена ggml-small v2, освобождено 574 МБ");
    ui.answer("cmd_models_delete", 0);
    await rows.nth(2).locator("button.danger").click();
    await rows.nth(2).locator("button.danger").click();
    await ui.waitForCall("cmd_models_delete", 2);
    await ui.page.waitForFunction(() => document.getElementById("models_action_state").textContent.includes("v1"));
    assert.equal(await text(ui, "#models_action_state"), "Удалена ggml-small v1; файла на диске уже не было — место не освободилось");
    ui.answer("cmd_models_delete", reject("нельзя удалить активную модель"));
    await rows.nth(1).locator("button.danger").click();
    await rows.nth(1).locator("button.danger").click();
    await ui.page.waitForFunction(() => document.getElementById("models_action_state").textContent.startsWith("Ошибка"));
    assert.equal(await text(ui, "#models_action_state"), "Ошибка удаления: нельзя удалить активную модель");
    assert.equal(await rows.nth(1).locator("button.danger").isEnabled(), true);
  } finally {
    await ui.close();
  }
});

test("a manual file: no select buttons nor card, and the dictation select asks before dropping it", async () => {
  const manual = modelsStatus({ manual_path: "/home/u/my.bin", manual_path_exists: true, catalog: [newer],
    installed: [installed({ version: 2, is_active: true }), installed({ version: 1 }), installed({ version: 0, file_exists: false })],
    loaded_model: null });
  const ui = await openSettings({ cmd_models_status: manual, cmd_models_select: null });
  try {
    await ui.page.waitForFunction(() => !document.getElementById("wd_manual_warn").classList.contains("hidden"));
    assert.equal(await text(ui, "#wd_manual_warn_text"), "Используется свой GGML-файл — он перекрывает управляемый выбор: /home/u/my.bin");
    assert.equal(await text(ui, "#wd_model_loaded"), "Сейчас в памяти: пока не загружена — подгрузится при следующей записи");
    assert.deepEqual(await ui.page.$$eval("#wd_model_pick option", (os) => os.map((o) => o.value)), ["ggml-small|2", "ggml-small|1"]);
    await ui.page.selectOption("#wd_model_pick", "ggml-small|1");
    assert.equal(await text(ui, "#wd_manual_warn_text"),
      "Активен свой GGML-файл — он перекрывает управляемый выбор. Выбрать «ggml-small · v1 · 574 МБ» и сбросить свой файл?");
    assert.equal(await text(ui, "#btn_wd_clear_manual"), "Подтвердить: сбросить свой файл и выбрать");
    await ui.page.click("#btn_wd_clear_manual");
    assert.equal(await text(ui, "#btn_wd_clear_manual"), "Точно? Нажмите ещё раз");
    assert.deepEqual(await ui.callsOf("cmd_models_select"), []);
    await ui.page.click("#btn_wd_clear_manual");
    assert.deepEqual(await ui.waitForCall("cmd_models_select"), [{ id: "ggml-small", version: 1, clearManual: true }]);

    await openUpdates(ui);
    assert.equal(await text(ui, "#models_badge"), "модель задана вручную");
    assert.equal(await visible(ui, "#models_new_card"), false);
    const rows = ui.page.locator(".model-row");
    assert.deepEqual(await rows.locator("button").allTextContents(), ["Можно удалить"]);
    assert.equal(await rows.nth(2).locator(".status-warn").textContent(), "файл отсутствует");
  } finally {
    await ui.close();
  }
});

test("a failed status keeps the drawing and marks the badge; overlapping refreshes collapse", async () => {
  const ui = await openSettings({});
  try {
    await openUpdates(ui);
    ui.answer("cmd_models_status", reject("нет сети " + "n".repeat(100)));
    await ui.page.click("#btn_models_refresh");
    await ui.page.waitForFunction(() => document.getElementById("models_badge").textContent === "статус недоступен");
    assert.equal(await text(ui, "#models_check_state"), ("Статус моделей недоступен: нет сети " + "n".repeat(100)).slice(0, 27 + 80));
    assert.equal(await ui.page.locator(".model-row").count(), 2);
    const before = (await ui.callsOf("cmd_models_status")).length;
    ui.answer("cmd_models_status", () => new Promise((r) => setTimeout(() => r(modelsStatus()), 300)));
    await ui.page.evaluate(() => { modelsRefresh(); modelsRefresh(); modelsRefresh(); modelsRefresh(); });
    await ui.page.waitForTimeout(1000);
    assert.equal((await ui.callsOf("cmd_models_status")).length - before, 2);
  } finally {
    await ui.close();
  }
});

test("one delete button armed at a time; a redraw disarms it", async () => {
  const three = modelsStatus({ installed: [installed({ version: 3, is_active: true, is_loaded: true }),
    installed({ version: 2 }), installed({ version: 1, size: 1624000000 })] });
  const ui = await openSettings({ cmd_models_status: three, cmd_models_delete: 1624000000 });
  try {
    await openUpdates(ui);
    const del = (n) => ui.page.locator(".model-row").nth(n).locator("button.danger");
    const labels = async () => [await del(1).textContent(), await del(2).textContent()];
    await del(1).click();
    assert.deepEqual(await labels(), ["Точно удалить? Освободится 574 МБ", "Можно удалить"]);
    await del(2).click();
    assert.deepEqual(await labels(), ["Можно удалить", "Точно удалить? Освободится 1,6 ГБ"]);
    await ui.page.click("#btn_models_refresh");
    await ui.waitForCall("cmd_models_status", 2);
    await ui.page.waitForFunction(() => document.getElementById("btn_models_refresh").textContent === "Обновить список");
    assert.deepEqual(await labels(), ["Можно удалить", "Можно удалить"]);
    await del(2).click();
    assert.deepEqual(await labels(), ["Можно удалить", "Точно удалить? Освободится 1,6 ГБ"]);
    assert.deepEqual(await ui.callsOf("cmd_models_delete"), []);
    await del(2).click();
    assert.deepEqual(await ui.waitForCall("cmd_models_delete"), [{ id: "ggml-small", version: 1 }]);
  } finally {
    await ui.close();
  }
});

test("the clear button reads its plain text again when there is no version to choose", async () => {
  const ui = await openSettings({ cmd_models_select: null, cmd_models_status: modelsStatus({ manual_path: "/home/u/my.bin",
    manual_path_exists: false, installed: [installed({ version: 1, file_exists: false })], loaded_model: null }) });
  try {
    await ui.page.waitForFunction(() => !document.getElementById("wd_manual_warn").classList.contains("hidden"));
    await ui.page.click("#btn_wd_clear_manual");
    assert.equal(await text(ui, "#btn_wd_clear_manual"), "Точно? Нажмите ещё раз");
    await ui.page.click("#btn_wd_clear_manual");
    assert.equal(await text(ui, "#btn_wd_clear_manual"), "Перейти на управляемую версию");
    assert.equal(await ui.page.isEnabled("#btn_wd_clear_manual"), true);
    assert.deepEqual(await ui.callsOf("cmd_models_select"), []);
  } finally {
    await ui.close();
  }
});

test("the next action clears the action line; Save asks the status again", async () => {
  const manual = modelsStatus({ manual_path: "/home/u/my.bin", manual_path_exists: true });
  const ui = await openSettings({ cmd_models_status: modelsStatus(), cmd_models_activate: reject("файл модели пропал"),
    cmd_save_config: "сохранено" });
  try {
    await openUpdates(ui);
    const pick = ui.page.locator(".model-row").nth(1).locator("button", { hasText: "Выбрать" });
    await pick.click();
    await ui.page.waitForFunction(() => document.getElementById("models_action_state").textContent !== "");
    assert.equal(await text(ui, "#models_action_state"), "Ошибка выбора: файл модели пропал");
    ui.answer("cmd_models_activate", null);
    await pick.click();
    await ui.waitForCall("cmd_models_activate", 2);
    await ui.waitForCall("cmd_models_status", 2);
    assert.equal(await text(ui, "#models_action_state"), "");

    // The manual file was set by another window's save; this form's field
    // is empty, and saving it drops the file.
    ui.answer("cmd_models_status", manual);
    await ui.page.click("#btn_models_refresh");
    await ui.page.waitForFunction(() => !document.getElementById("models_manual").classList.contains("hidden"));
    ui.answer("cmd_models_status", modelsStatus());
    assert.equal(await ui.page.inputValue("#whisper_model_path"), "");
    await ui.page.click("#btn_save");
    await ui.waitForCall("cmd_save_config");
    await ui.page.waitForFunction(() => document.getElementById("models_manual").classList.contains("hidden"), null,
      { timeout: 5000 });
    assert.equal(await text(ui, "#models_badge"), "новых моделей нет");
    assert.equal(await visible(ui, "#wd_manual_warn"), false);
  } finally {
    await ui.close();
  }
});
