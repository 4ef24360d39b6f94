// The dictation tab: hotkey capture (on any keyboard layout), its check
// and the refusal to save without a free hotkey; start at login.
import assert from "node:assert/strict";
import { test } from "node:test";
import { pending, reject } from "../harness.mjs";
import { openSettings, text } from "./settings_fixture.mjs";

// A key press as the page receives it; `key` is what the layout types,
// `code` the key's position.
const press = (ui, init) => ui.page.evaluate((i) => {
  window.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...i }));
}, init);

test("Alt+D captured on a Russian layout is Alt+D, checked and saved", async () => {
  const ui = await openSettings({ cmd_check_hotkey: true, cmd_save_config: "сохранено" });
  try {
    await ui.page.click("#btn_hotkey");
    assert.equal(await text(ui, "#btn_hotkey"), "зажмите сочетание…");
    assert.equal(await ui.page.evaluate(() => document.getElementById("btn_hotkey").classList.contains("listening")), true);
    await press(ui, { key: "Alt", code: "AltLeft", altKey: true });
    assert.equal(await text(ui, "#btn_hotkey"), "зажмите сочетание…", "a modifier alone goes on waiting");
    await press(ui, { key: "в", code: "KeyD", altKey: true });
    assert.deepEqual(await ui.waitForCall("cmd_check_hotkey"), [{ combo: "Alt+D" }]);
    await ui.page.waitForFunction(() => document.getElementById("btn_hotkey").textContent.endsWith("свободно"));
    assert.equal(await text(ui, "#btn_hotkey"), "Alt + D ✓ свободно");
    await ui.page.click("#btn_save");
    const [sent] = await ui.waitForCall("cmd_save_config");
    assert.equal(sent.cfg.hotkey, "Alt+D");
  } finally {
    await ui.close();
  }
});

test("bare keys are refused except F1–F19; modifiers come in a fixed order", async () => {
  const ui = await openSettings({ cmd_check_hotkey: true });
  try {
    await ui.page.click("#btn_hotkey");
    for (const init of [{ key: "k", code: "KeyK" }, { key: "Escape", code: "Escape" }, { key: "F20", code: "F20" }]) {
      await press(ui, init);
      assert.equal(await text(ui, "#btn_hotkey"), "нужен модификатор (Alt/Control/Super/Shift) + клавиша — или голая F1–F19");
    }
    await press(ui, { key: "F13", code: "F13" });
    await ui.waitForCall("cmd_check_hotkey");
    await ui.page.click("#btn_hotkey");
    await press(ui, { key: "К", code: "KeyR", shiftKey: true, ctrlKey: true, metaKey: true });
    await ui.page.click("#btn_hotkey");
    await press(ui, { key: " ", code: "Space", altKey: true });
    assert.deepEqual(await ui.waitForCall("cmd_check_hotkey", 3),
      [{ combo: "F13" }, { combo: "Control+Super+Shift+R" }, { combo: "Alt+Space" }]);
  } finally {
    await ui.close();
  }
});

test("a taken hotkey blocks saving until a capture succeeds", async () => {
  const long = "сочетание уже занято другой программой, выберите другое, пожалуйста, спасибо";
  const ui = await openSettings({ cmd_check_hotkey: reject(long), cmd_save_config: "сохранено" });
  try {
    await ui.page.click("#btn_hotkey");
    await press(ui, { key: "d", code: "KeyD", altKey: true });
    await ui.page.waitForFunction(() => document.getElementById("btn_hotkey").textContent.includes("занято"));
    assert.equal(await text(ui, "#btn_hotkey"), "Alt + D ✗ занято: " + long.slice(0, 60));
    await ui.page.click("#btn_save");
    assert.equal(await text(ui, "#save_result"), "назначьте свободный хоткей");
    assert.deepEqual(await ui.callsOf("cmd_save_config"), []);
    ui.answer("cmd_check_hotkey", true);
    await ui.page.click("#btn_hotkey");
    await press(ui, { key: "e", code: "KeyE", altKey: true });
    await ui.waitForCall("cmd_check_hotkey", 2);
    await ui.page.waitForFunction(() => document.getElementById("btn_hotkey").textContent.includes("свободно"));
    await ui.page.click("#btn_save");
    const [sent] = await ui.waitForCall("cmd_save_config");
    assert.equal(sent.cfg.hotkey, "Alt+E");
  } finally {
    await ui.close();
  }
});

test("start at login acts at once; a refused change is put back", async () => {
  const ui = await openSettings({ cmd_autostart_get: true, cmd_autostart_set: reject("нет прав на ~/.config/autostart") });
  try {
    assert.equal(await ui.page.isChecked("#autostart_toggle"), true);
    assert.equal(await text(ui, "#autostart_state"), "(вкл)");
    await ui.page.click("#autostart_toggle");
    assert.deepEqual(await ui.waitForCall("cmd_autostart_set"), [{ enable: false }]);
    await ui.page.waitForFunction(() => document.getElementById("autostart_state").textContent.startsWith("ошибка"));
    assert.equal(await text(ui, "#autostart_state"), "ошибка: нет прав на ~/.config/autostart");
    assert.equal(await ui.page.isChecked("#autostart_toggle"), true);
    ui.answer("cmd_autostart_set", null);
    await ui.page.click("#autostart_toggle");
    await ui.page.waitForFunction(() => document.getElementById("autostart_state").textContent === "(выкл)");
    assert.equal(await ui.page.isChecked("#autostart_toggle"), false);
  } finally {
    await ui.close();
  }
});

test("the answer of an earlier capture's check does not overwrite a newer capture", async () => {
  let first = null;
  const ui = await openSettings({ cmd_save_config: "сохранено",
    cmd_check_hotkey: ({ combo }) => (combo === "Alt+D" ? first : true) });
  try {
    for (const late of [(p) => p.reject("занято другой программой"), (p) => p.resolve(true)]) {
      first = pending();
      const asked = (await ui.callsOf("cmd_check_hotkey")).length;
      await ui.page.click("#btn_hotkey");
      await press(ui, { key: "d", code: "KeyD", altKey: true });
      await ui.waitForCall("cmd_check_hotkey", asked + 1);
      assert.equal(await text(ui, "#btn_hotkey"), "Alt + D — проверяю…");
      await ui.page.click("#btn_hotkey");
      await press(ui, { key: "e", code: "KeyE", altKey: true });
      await ui.page.waitForFunction(() => document.getElementById("btn_hotkey").textContent === "Alt + E ✓ свободно");
      late(first);
      await ui.page.waitForTimeout(200);
      assert.equal(await text(ui, "#btn_hotkey"), "Alt + E ✓ свободно");
      const saved = (await ui.callsOf("cmd_save_config")).length;
      await ui.page.click("#btn_save");
      const sent = await ui.waitForCall("cmd_save_config", saved + 1);
      assert.equal(sent.at(-1).cfg.hotkey, "Alt+E");
    }
  } finally {
    await ui.close();
  }
});
