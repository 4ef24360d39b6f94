// The settings page's frame: loading a Config into the form, the exact
// save, refusals, tabs, theme, status line and the folding help texts.
import assert from "node:assert/strict";
import { test } from "node:test";
import { pending, reject } from "../harness.mjs";
import { fullConfig, openSettings, scriptErrors, text } from "./settings_fixture.mjs";

test("a whole Config fills the form and Save sends it back in the file's key order", async () => {
  const ui = await openSettings({ cmd_save_config: "сохранено", cmd_has_api_key: true,
    cmd_list_models: ["deepseek-chat", "llama-3"], cmd_pcs_status: { installed: true, dir: "/p" } });
  try {
    const form = await ui.page.evaluate(() => {
      const v = (id) => document.getElementById(id);
      return { polish_enabled: v("polish_enabled").checked, polish_state: v("polish_state").textContent,
        polish_mode: v("polish_mode").value, idle: v("polish_idle_unload").checked, idle_min: v("polish_idle_min").value,
        base_url: v("base_url").value, disable_thinking: v("disable_thinking").checked, language: v("language").value,
        auto_paste: v("auto_paste").checked, use_gpu: v("use_gpu").checked, stream_asr: v("stream_asr").checked,
        enter: v("key_enter_finish").checked, esc: v("key_esc_cancel").checked, file: v("file_transcribe_button").checked,
        hotkey: v("btn_hotkey").textContent, model: v("model").value, model_current: v("model_current").textContent,
        cards: [...document.querySelectorAll(".profile-card")].map((c) => [c.querySelector(".pf-title").textContent,
          c.querySelector(".pf-count").textContent, c.open]),
        key_state: v("key_state").textContent, api_key: v("api_key").value, placeholder: v("api_key").placeholder,
        advanced: v("wd_advanced").open };
    });
    assert.deepEqual(form, { polish_enabled: true, polish_state: "Включена", polish_mode: "pcs", idle: true, idle_min: "30",
      base_url: "https://api.example.test/v1", disable_thinking: false, language: "en", auto_paste: false, use_gpu: true,
      stream_asr: false, enter: false, esc: true, file: false, hotkey: "Control + Shift + K", model: "deepseek-chat",
      model_current: "deepseek-chat", cards: [["заметки", "2 варианта", false], ["Письмо", "1 вариант", false]],
      key_state: "ключ настроен", api_key: "", placeholder: "•••••••• (задан — пусто = не менять)", advanced: false });
    assert.deepEqual(await ui.callsOf("cmd_list_models"), [{ baseUrl: "https://api.example.test/v1", apiKey: null }]);

    await ui.page.click('.nav-item[data-tab="api"]');
    await ui.page.fill("#api_key", "  sk-new  ");
    await ui.page.click("#btn_save");
    const [sent] = await ui.waitForCall("cmd_save_config");
    assert.deepEqual(Object.keys(sent.cfg), ["polish_enabled", "polish_mode", "polish_idle_unload_s", "base_url", "model",
      "disable_thinking", "whisper_model_path", "language", "hotkey", "auto_paste", "use_gpu", "stream_asr", "enter_finishes",
      "esc_cancels", "file_transcribe_button", "polish_profiles"]);
    assert.deepEqual(sent, { cfg: {
      polish_enabled: true, polish_mode: "pcs", polish_idle_unload_s: 1800, base_url: "https://api.example.test/v1",
      model: "deepseek-chat", disable_thinking: false, whisper_model_path: "", language: "en", hotkey: "Control+Shift+K",
      auto_paste: false, use_gpu: true, stream_asr: false, enter_finishes: false, esc_cancels: true,
      file_transcribe_button: false, polish_profiles: fullConfig.polish_profiles }, apiKey: "sk-new" });
    await ui.page.waitForFunction(() => document.getElementById("save_result").textContent === "сохранено");
    assert.equal(await ui.page.inputValue("#api_key"), "");
    assert.equal((await ui.callsOf("cmd_get_config")).length, 2, "the form is reloaded after a save");
    assert.deepEqual(scriptErrors(ui), []);
  } finally {
    await ui.close();
  }
});

test("absent and odd values load as their defaults; an empty key field keeps the stored key", async () => {
  const odd = { ...fullConfig, polish_mode: "turbo", language: "de", hotkey: "", polish_idle_unload_s: 90, polish_profiles: [] };
  delete odd.file_transcribe_button;
  const ui = await openSettings({ cmd_get_config: odd, cmd_save_config: "сохранено" });
  try {
    assert.equal(await ui.page.inputValue("#polish_mode"), "cloud");
    assert.equal(await ui.page.inputValue("#language"), "ru");
    assert.equal(await ui.page.inputValue("#polish_idle_min"), "2");
    assert.equal(await ui.page.isChecked("#file_transcribe_button"), true);
    assert.equal(await text(ui, "#btn_hotkey"), "Alt + D");
    assert.equal(await text(ui, "#profiles .empty-state"), "Пока нет профилей");
    await ui.page.click("#btn_save");
    const [sent] = await ui.waitForCall("cmd_save_config");
    assert.equal(sent.apiKey, null);
    assert.equal(sent.cfg.polish_mode, "cloud");
    assert.equal(sent.cfg.language, "ru");
    assert.equal(sent.cfg.hotkey, "Alt+D");
    assert.equal(sent.cfg.polish_idle_unload_s, 120);
    assert.equal(sent.cfg.file_transcribe_button, true);
    assert.equal(sent.cfg.model, "deepseek-chat", "no list was loaded: the stored model is kept");
  } finally {
    await ui.close();
  }
});

test("a refused save shows the reason and keeps it", async () => {
  const ui = await openSettings({ cmd_save_config: reject("хоткей Alt+D занят") });
  try {
    await ui.page.click("#btn_save");
    await ui.page.waitForFunction(() => document.getElementById("save_result").textContent !== "");
    assert.equal(await text(ui, "#save_result"), "Ошибка: хоткей Alt+D занят");
    await ui.page.waitForTimeout(2700);
    assert.equal(await text(ui, "#save_result"), "Ошибка: хоткей Alt+D занят");
  } finally {
    await ui.close();
  }
});

test("the tab is remembered; an unknown stored tab opens Диктовка", async () => {
  for (const [stored, shown] of [["bench", "bench"], ["gone", "dictation"]]) {
    const ui = await openSettings({}, { storage: { talvane_tab: stored } });
    try {
      const visible = await ui.page.$$eval(".tabpage:not(.hidden)", (ps) => ps.map((p) => p.dataset.tab));
      assert.deepEqual(visible, [shown]);
      assert.equal(await ui.page.getAttribute(".nav-item.active", "data-tab"), shown);
      await ui.page.click('.nav-item[data-tab="api"]');
      assert.equal(await ui.page.evaluate(() => localStorage.getItem("talvane_tab")), "api");
      assert.equal(await ui.page.inputValue("#language"), "en", "hidden tabs keep their fields");
    } finally {
      await ui.close();
    }
  }
});

test("theme: dark before the first paint, and auto follows the system", async () => {
  const dark = await openSettings({}, { storage: { talvane_theme: "dark" } });
  try {
    assert.equal(await dark.page.evaluate(() => document.documentElement.hasAttribute("data-mode-dark")), true);
    assert.equal(await dark.page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgb(24, 27, 34)");
  } finally {
    await dark.close();
  }
  const auto = await openSettings({}, { colorScheme: "light" });
  try {
    const isDark = () => auto.page.evaluate(() => document.documentElement.hasAttribute("data-mode-dark"));
    assert.equal(await isDark(), false);
    await auto.page.emulateMedia({ colorScheme: "dark" });
    await auto.page.waitForFunction(() => document.documentElement.hasAttribute("data-mode-dark"));
    await auto.page.evaluate(() => applyTheme("light"));
    assert.equal(await isDark(), false);
    await auto.page.emulateMedia({ colorScheme: "light" });
    await auto.page.emulateMedia({ colorScheme: "dark" });
    await auto.page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
    assert.equal(await isDark(), false, "a light choice stays light");
  } finally {
    await auto.close();
  }
});

test("status line: the poll's text, then each dictation stage", async () => {
  const ui = await openSettings({ cmd_status: "○ готов (модель в памяти)" });
  try {
    await ui.page.waitForFunction(() => document.getElementById("status").textContent === "○ готов (модель в памяти)");
    ui.answer("cmd_status", pending());  // no poll lands between an event and its check
    const cases = [
      [{ stage: "started" }, "● запись — говорите (повтор хоткея = стоп)"],
      [{ stage: "chunk" }, "● запись — распознаю на ходу (повтор хоткея = стоп)"],
      [{ stage: "recognizing" }, "⏳ распознавание…"],
      [{ stage: "polishing" }, "✨ полировка…"],
      [{ stage: "done", text: "x" }, "✓ вставлено"],
      [{ stage: "done", paste_note: "текст в буфере", polish_error: "HTTP 500" }, "📋 текст в буфере"],
      [{ stage: "done", polish_error: "HTTP 500" }, "✓ вставлено без полировки (HTTP 500)"],
      [{ stage: "error", error: "<b>пустая запись</b>" }, "✗ <b>пустая запись</b>"],
      [{ text: "без стадии" }, "✗ <b>пустая запись</b>"],
      [null, "✗ <b>пустая запись</b>"],
    ];
    for (const [payload, want] of cases) {
      await ui.fire("dictation", payload);
      assert.equal(await text(ui, "#status"), want);
    }
    ui.answer("cmd_status", "● запись (3 с)");
    await ui.page.waitForFunction(() => document.getElementById("status").textContent === "● запись (3 с)", null, { timeout: 4000 });
  } finally {
    await ui.close();
  }
});

test("ⓘ folds its help text without toggling the checkbox; exit asks the back end", async () => {
  const ui = await openSettings({ cmd_exit: reject("нельзя") });
  try {
    const row = ui.page.locator(".rowline", { has: ui.page.locator("#stream_asr") });
    const before = await ui.page.isChecked("#stream_asr");
    assert.equal(await row.locator(".legend").isVisible(), false);
    await row.locator("button.info").click();
    assert.equal(await row.locator(".legend").isVisible(), true);
    assert.equal(await ui.page.isChecked("#stream_asr"), before);
    await row.locator("button.info").click();
    assert.equal(await row.locator(".legend").isVisible(), false);
    await ui.page.click("#app_exit");
    await ui.page.waitForFunction(() => document.getElementById("save_result").textContent !== "");
    assert.equal(await text(ui, "#save_result"), "Ошибка выхода: нельзя");
  } finally {
    await ui.close();
  }
});
