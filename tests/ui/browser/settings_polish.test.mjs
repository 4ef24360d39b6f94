// The polishing tab: the switch and the mode, the punctuation-model
// warning, and the profile editor from load to save.
import assert from "node:assert/strict";
import { test } from "node:test";
import { fullConfig, openSettings, text } from "./settings_fixture.mjs";

const open = (ui) => ui.page.click('.nav-item[data-tab="polish"]');

test("profile editor: edit, add, search, delete and save round trip", async () => {
  const profiles = [
    { trigger: "заметки, заметка", prompt: "  Коротко, пунктами.  " },
    { trigger: "Письмо", prompt: "Деловой стиль" },
    { trigger: "код", prompt: "<b>технический</b> стиль" },
  ];
  const ui = await openSettings({ cmd_get_config: { ...fullConfig, polish_profiles: profiles }, cmd_save_config: "сохранено" });
  try {
    await open(ui);
    assert.equal(await text(ui, "#profiles_counter"), "Профилей: 3");
    const cards = ui.page.locator(".profile-card");
    // an edit renames the card and warns about a shared variant
    await cards.nth(2).locator(".pf-summary").click();
    await cards.nth(2).locator(".pf-trigger").fill("Код, «Заметка»!");
    assert.equal(await cards.nth(2).locator(".pf-title").textContent(), "Код");
    assert.equal(await cards.nth(2).locator(".pf-count").textContent(), "2 варианта");
    assert.equal(await text(ui, "#profiles_collisions"),
      "Пересекающиеся триггеры (сохранить можно, но сработает первый профиль): «заметка» — у заметки и Код: сработает первый профиль.");
    // search hides, but does not drop, cards
    await ui.page.fill("#pf_search", "стиль");
    assert.equal(await text(ui, "#profiles_counter"), "Профилей: 3 · найдено: 2");
    assert.equal(await cards.nth(0).isVisible(), false);
    await ui.page.fill("#pf_search", "нет такого");
    assert.equal(await ui.page.isVisible("#profiles_none"), true);
    // adding clears the search and focuses the new trigger field
    await ui.page.click("#btn_add_profile");
    assert.equal(await ui.page.inputValue("#pf_search"), "");
    assert.equal(await cards.count(), 4);
    assert.equal(await ui.page.evaluate(() => document.activeElement.classList.contains("pf-trigger")), true);
    await ui.page.keyboard.type("встреча");
    await cards.nth(3).locator(".pf-prompt").fill("Протокол встречи");
    // a blank-trigger card is not saved
    await ui.page.click("#btn_add_profile");
    // deleting asks twice
    const del = cards.nth(1).locator(".pf-del");
    await cards.nth(1).locator(".pf-summary").click();
    await del.click();
    assert.equal(await del.textContent(), "Точно удалить?");
    assert.equal(await cards.count(), 5);
    await del.click();
    assert.equal(await cards.count(), 4);
    await ui.page.fill("#pf_search", "встреча");
    await ui.page.click("#btn_save");
    const [sent] = await ui.waitForCall("cmd_save_config");
    assert.deepEqual(sent.cfg.polish_profiles, [
      { trigger: "заметки, заметка", prompt: "  Коротко, пунктами.  " },
      { trigger: "Код, «Заметка»!", prompt: "<b>технический</b> стиль" },
      { trigger: "встреча", prompt: "Протокол встречи" },
    ]);
  } finally {
    await ui.close();
  }
});

test("an armed delete disarms after 3 s; the last card deleted leaves Профилей: 0", async () => {
  const ui = await openSettings({ cmd_get_config: { ...fullConfig, polish_profiles: [{ trigger: "a", prompt: "" }] } });
  try {
    await open(ui);
    const card = ui.page.locator(".profile-card");
    await card.locator(".pf-summary").click();
    await card.locator(".pf-del").click();
    await ui.page.waitForFunction(() => document.querySelector(".pf-del").textContent === "✕ Удалить", null, { timeout: 4500 });
    await card.locator(".pf-del").click();
    assert.equal(await card.count(), 1);
    await card.locator(".pf-del").click();
    assert.equal(await card.count(), 0);
    assert.equal(await text(ui, "#profiles_counter"), "Профилей: 0");
  } finally {
    await ui.close();
  }
});

test("the mode drives the switch; PCS without its model warns", async () => {
  const ui = await openSettings({ cmd_get_config: { ...fullConfig, polish_mode: "cloud" },
    cmd_pcs_status: { installed: false, dir: "/x" } });
  try {
    await open(ui);
    assert.equal(await ui.page.isVisible("#pcs_missing_warn"), false);
    await ui.page.selectOption("#polish_mode", "off");
    assert.equal(await ui.page.isChecked("#polish_enabled"), false);
    assert.equal(await text(ui, "#polish_state"), "Выключена");
    await ui.page.selectOption("#polish_mode", "pcs");
    assert.equal(await ui.page.isChecked("#polish_enabled"), true);
    await ui.page.waitForSelector("#pcs_missing_warn:not(.hidden)");
    await ui.page.click(".switch-row");
    assert.equal(await ui.page.inputValue("#polish_mode"), "pcs", "the switch leaves the mode alone");
    assert.equal(await text(ui, "#polish_state"), "Выключена");
    await ui.page.selectOption("#polish_mode", "cloud");
    await ui.page.selectOption("#polish_mode", "pcs");
    assert.equal((await ui.callsOf("cmd_pcs_status")).length, 1, "asked once per page life");
  } finally {
    await ui.close();
  }
});
