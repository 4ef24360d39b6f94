// The settings page loaded (or reloaded, as the window does after its web
// process was lost) while the back end is busy, and edited before its
// first load has answered: events say part of what a read brings, the
// read's answer still fills the rest, and nothing the user did is lost.
import assert from "node:assert/strict";
import { test } from "node:test";
import { openPage, pending } from "../harness.mjs";
import { fullConfig, modelsStatus, openSettings, quietBackEnd, scriptErrors, text } from "./settings_fixture.mjs";

const visible = (ui, sel) => ui.page.isVisible(sel);
const openUpdates = (ui) => ui.page.click('.nav-item[data-tab="update"]');
const listening = (ui) => ui.page.evaluate(() => document.getElementById("btn_hotkey").classList.contains("listening"));

const newer = { id: "ggml-large-v3-turbo", version: 3, size: 300000000, notes: "", released: "2026-12-01", is_newer: true };
const progress = (downloaded) => ({ id: newer.id, version: 3, downloaded, total: 300000000 });
const downloading = (downloaded) => ({ phase: "downloading", ...progress(downloaded), reason: null, generation: 1 });

// The first status fetches the catalogue and answers after several progress
// events; the status it answers is older than the last of them.
for (const [name, refresh] of [
  ["the page's first status", false],
  ["«Обновить список»", true],
]) {
  test(`a download running while ${name} is on its way: the block shows it, the catalogue is drawn, no card`, async () => {
    const first = pending();
    const ui = await openSettings({ cmd_models_status: refresh ? modelsStatus({ catalog: [newer] }) : first });
    try {
      await openUpdates(ui);
      if (refresh) {
        ui.answer("cmd_models_status", first);
        await ui.page.click("#btn_models_refresh");
        await ui.waitForCall("cmd_models_status", 2);
      }
      for (const bytes of [90000000, 120000000]) await ui.fire("models-progress", progress(bytes));
      assert.equal(await visible(ui, "#models_progress_wrap"), true, "a progress event shows the download");
      assert.equal(await text(ui, "#models_progress_text"), "Загрузка ggml-large-v3-turbo v3… 120 МБ из 300 МБ (40%)");
      first.resolve(modelsStatus({ catalog: [newer], download: downloading(60000000) }));
      await ui.page.waitForFunction(() => document.getElementById("models_badge").textContent === "доступна модель");
      assert.equal(await visible(ui, "#models_new_card"), false, "no download offered beside the running one");
      assert.equal(await visible(ui, "#models_progress_wrap"), true);
      assert.equal(await text(ui, "#models_progress_text"), "Загрузка ggml-large-v3-turbo v3… 120 МБ из 300 МБ (40%)",
        "the older status does not draw over the events");
      assert.equal(await visible(ui, "#btn_models_cancel"), true);
      assert.match(await text(ui, "#models_check_state"), /^каталог моделей проверен: /);
      assert.equal(await ui.page.locator("#models_installed .model-row").count(), 2, "the versions are drawn");
      assert.deepEqual(scriptErrors(ui), []);
    } finally {
      await ui.close();
    }
  });
}

test("a profile added before the first load: the stored profiles come too, and Save keeps all of them", async () => {
  const config = pending();
  const ui = await openPage("index.html", { answers: quietBackEnd({ cmd_get_config: config, cmd_save_config: "сохранено" }),
    viewport: { width: 760, height: 720 } });
  try {
    await ui.page.click('.nav-item[data-tab="polish"]');
    await ui.waitForCall("cmd_get_config");
    await ui.page.click("#btn_add_profile");
    await ui.page.keyboard.type("черновик");
    config.resolve(fullConfig);
    await ui.waitForAnswer("cmd_has_api_key");
    const triggers = () => ui.page.$$eval("#profiles .pf-trigger", (inputs) => inputs.map((i) => i.value));
    assert.deepEqual(await triggers(), ["заметки, заметка", "Письмо", "черновик"]);
    assert.equal(await text(ui, "#profiles_counter"), "Профилей: 3");
    await ui.page.click("#btn_save");
    const [sent] = await ui.waitForCall("cmd_save_config");
    assert.deepEqual(sent.cfg.polish_profiles, [...fullConfig.polish_profiles, { trigger: "черновик", prompt: "" }]);
  } finally {
    await ui.close();
  }
});

test("a capture under Save's reload ends with it: keys typed elsewhere reach their field", async () => {
  const ui = await openSettings({ cmd_save_config: "сохранено", cmd_check_hotkey: true });
  try {
    await ui.page.click("#btn_hotkey");
    assert.equal(await listening(ui), true);
    await ui.page.click("#btn_save");
    await ui.waitForCall("cmd_get_config", 2);
    await ui.waitForAnswer("cmd_has_api_key", 2);
    assert.equal(await text(ui, "#btn_hotkey"), "Control + Shift + K");
    assert.equal(await listening(ui), false, "the reload replaced the hotkey: the capture is over");
    await ui.page.evaluate(() => { document.getElementById("wd_advanced").open = true; });
    await ui.page.click("#whisper_model_path");
    await ui.page.keyboard.type("/m/x.bin");
    assert.equal(await ui.page.inputValue("#whisper_model_path"), "/m/x.bin");
    assert.equal(await text(ui, "#btn_hotkey"), "Control + Shift + K");
    assert.deepEqual(await ui.callsOf("cmd_check_hotkey"), []);
  } finally {
    await ui.close();
  }
});

// The silent check answers before or after the install's first progress.
for (const [name, checkFirst] of [["after", false], ["before", true]]) {
  test(`an install running when the page loads, the check answering ${name} its progress: the card shows the install`, async () => {
    const check = pending();
    const ui = await openSettings({ cmd_update_check: check });
    const answer = () => check.resolve({ current: "1.17.7", available: { version: "1.19.0", notes: "", pub_date: "2026-12-01" },
      error: null, endpoint: "" });
    try {
      await openUpdates(ui);
      if (checkFirst) {
        answer();
        await ui.page.waitForSelector("#upd_card:not(.hidden)");
      }
      await ui.fire("update-progress", { downloaded: 1048576, total: 4194304 });
      if (!checkFirst) answer();
      await ui.page.waitForFunction(() => document.getElementById("upd_installed").textContent !== "");
      assert.equal(await text(ui, "#upd_installed"), "Установлена версия 1.17.7");
      assert.equal(await text(ui, "#upd_card_title"), "Доступна версия 1.19.0");
      assert.equal(await visible(ui, "#upd_progress_wrap"), true, "the progress shows the install");
      assert.equal(await text(ui, "#upd_progress_text"), "скачано 1.0 из 4.0 МБ (25%)");
      assert.equal(await ui.page.isEnabled("#btn_update_install"), false, "no second install offered");
      assert.equal(await visible(ui, "#btn_update_later"), false);
      await ui.fire("update-download-finished", null);
      assert.equal(await text(ui, "#upd_progress_text"), "Готово. Перезапускаю…");
      assert.deepEqual(scriptErrors(ui), []);
    } finally {
      await ui.close();
    }
  });
}
