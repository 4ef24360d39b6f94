// The language-model service tab: the model list (success, error, empty),
// the key's display and deletion.
import assert from "node:assert/strict";
import { test } from "node:test";
import { pending, reject } from "../harness.mjs";
import { fullConfig, openSettings, text } from "./settings_fixture.mjs";

const options = (ui) => ui.page.$$eval("#model option", (os) => os.map((o) => [o.value, o.textContent]));

test("the list marks fast models, keeps the stored model and reloads on a typed key", async () => {
  const ui = await openSettings({ cmd_has_api_key: true, cmd_get_config: { ...fullConfig, model: "my-model" },
    cmd_list_models: ["gpt-4o", "o3-mini", "llama-3", "omni"] });
  try {
    await ui.page.click('.nav-item[data-tab="api"]');
    assert.deepEqual(await options(ui), [["gpt-4o", "gpt-4o   ⇅"], ["o3-mini", "o3-mini   ⇅"], ["llama-3", "llama-3"],
      ["omni", "omni"], ["my-model", "my-model (из настроек)"]]);
    assert.equal(await ui.page.inputValue("#model"), "my-model");
    assert.equal(await text(ui, "#api_models_state"), "(4 шт.)");
    await ui.page.selectOption("#model", "llama-3");
    assert.equal(await text(ui, "#model_current"), "llama-3");
    await ui.page.fill("#api_key", "sk-1234567");  // 10 characters after the first: too short, then long enough
    await ui.page.fill("#api_key", "sk-12345678");
    await ui.page.waitForTimeout(900);
    assert.deepEqual((await ui.callsOf("cmd_list_models")).slice(1), [{ baseUrl: "https://api.example.test/v1", apiKey: "sk-12345678" }]);
    assert.equal(await ui.page.inputValue("#model"), "llama-3", "a reload keeps the choice");
    await ui.page.fill("#base_url", "");
    await ui.page.dispatchEvent("#base_url", "change");
    assert.equal((await ui.callsOf("cmd_list_models")).length, 2, "an empty address asks nothing");
  } finally {
    await ui.close();
  }
});

test("a failing or empty list leaves one option and the reason", async () => {
  for (const [answer, state] of [[reject("HTTP 401: " + "x".repeat(90)), "(ошибка: HTTP 401: " + "x".repeat(70) + ")"],
    [[], "(ошибка: Error: пусто)"]]) {
    const ui = await openSettings({ cmd_has_api_key: true, cmd_list_models: answer });
    try {
      assert.deepEqual(await options(ui), [["", "— не удалось загрузить —"], ["deepseek-chat", "deepseek-chat (из настроек)"]]);
      assert.equal(await text(ui, "#api_models_state"), state);
    } finally {
      await ui.close();
    }
  }
});

test("the eye shows the stored key and hides it again; deleting the key acts at once", async () => {
  const ui = await openSettings({ cmd_has_api_key: true, cmd_get_api_key: "sk-stored", cmd_clear_api_key: "ключ удалён." });
  try {
    await ui.page.click('.nav-item[data-tab="api"]');
    await ui.page.click("#key_eye");
    await ui.page.waitForFunction(() => document.getElementById("api_key").value === "sk-stored");
    assert.equal(await ui.page.getAttribute("#api_key", "type"), "text");
    assert.equal(await ui.page.getAttribute("#key_eye", "title"), "Скрыть");
    await ui.page.click("#key_eye");
    assert.equal(await ui.page.inputValue("#api_key"), "");
    assert.equal(await ui.page.getAttribute("#api_key", "type"), "password");
    assert.equal((await ui.callsOf("cmd_list_models")).length, 1, "showing the stored key loads nothing");

    ui.answer("cmd_has_api_key", false);
    await ui.page.click("#btn_key_del");
    await ui.page.waitForFunction(() => document.getElementById("key_state").textContent === "ключ не задан");
    assert.equal(await text(ui, "#save_result"), "ключ удалён.");
    assert.equal(await ui.page.getAttribute("#api_key", "placeholder"), "вставьте ключ — он уйдёт в системное хранилище");
  } finally {
    await ui.close();
  }
});

test("a list that comes back late for an address no longer in the field is dropped", async () => {
  let slow = null;
  const ui = await openSettings({ cmd_save_config: "сохранено",
    cmd_list_models: ({ baseUrl }) => (baseUrl === "https://slow.test/v1" ? slow : ["fast-a", "fast-b"]) });
  try {
    await ui.page.click('.nav-item[data-tab="api"]');
    const setAddress = (url) => ui.page.evaluate((u) => {
      const field = document.getElementById("base_url");
      field.value = u;
      field.dispatchEvent(new Event("change"));
    }, url);
    for (const late of [(p) => p.reject("превышено время ожидания"), (p) => p.resolve(["slow-x"])]) {
      slow = pending();
      const asked = (await ui.callsOf("cmd_list_models")).length;
      await setAddress("https://slow.test/v1");
      await setAddress("https://fast.test/v1");
      await ui.waitForCall("cmd_list_models", asked + 2);
      await ui.page.waitForFunction(() => document.getElementById("api_models_state").textContent === "(2 шт.)");
      late(slow);
      await ui.page.waitForTimeout(200);
      assert.deepEqual(await options(ui), [["fast-a", "fast-a"], ["fast-b", "fast-b"]]);
      assert.equal(await text(ui, "#api_models_state"), "(2 шт.)");
    }
    await ui.page.selectOption("#model", "fast-b");
    await ui.page.click("#btn_save");
    const [sent] = await ui.waitForCall("cmd_save_config");
    assert.equal(sent.cfg.model, "fast-b");
  } finally {
    await ui.close();
  }
});

test("after Save and after deleting the key the key field is hidden again", async () => {
  const ui = await openSettings({ cmd_has_api_key: true, cmd_get_api_key: "sk-stored", cmd_clear_api_key: "ключ удалён.",
    cmd_save_config: "сохранено" });
  try {
    await ui.page.click('.nav-item[data-tab="api"]');
    for (const button of ["#btn_save", "#btn_key_del"]) {
      await ui.page.click("#key_eye");
      await ui.page.waitForFunction(() => document.getElementById("api_key").value === "sk-stored");
      const loads = (await ui.callsOf("cmd_get_config")).length;
      await ui.page.click(button);
      await ui.waitForCall("cmd_get_config", loads + 1);
      await ui.page.waitForFunction(() => document.getElementById("save_result").textContent !== "");
      assert.deepEqual(await ui.page.evaluate(() => {
        const field = document.getElementById("api_key"), eye = document.getElementById("key_eye");
        return [field.type, field.value, eye.textContent, eye.title];
      }), ["password", "", "👁", "Показать"], button);
    }
  } finally {
    await ui.close();
  }
});

test("the stored key shown by the eye is not sent along to another address; a typed key is", async () => {
  const ui = await openSettings({ cmd_has_api_key: true, cmd_get_api_key: "sk-stored", cmd_list_models: ["m"] });
  try {
    await ui.page.click('.nav-item[data-tab="api"]');
    await ui.page.click("#key_eye");
    await ui.page.waitForFunction(() => document.getElementById("api_key").value === "sk-stored");
    const before = (await ui.callsOf("cmd_list_models")).length;
    await ui.page.fill("#base_url", "http://other.example.test/v1");
    await ui.page.dispatchEvent("#base_url", "change");
    let calls = await ui.waitForCall("cmd_list_models", before + 1);
    assert.deepEqual(calls.at(-1), { baseUrl: "http://other.example.test/v1", apiKey: null });
    await ui.page.fill("#api_key", "sk-typed");  // leaving the address field commits it once more
    await ui.page.dispatchEvent("#base_url", "change");
    for (let i = 0; i < 50 && (calls = await ui.callsOf("cmd_list_models")).at(-1).apiKey === null; i++)
      await ui.page.waitForTimeout(100);
    assert.deepEqual(calls.at(-1), { baseUrl: "http://other.example.test/v1", apiKey: "sk-typed" });
    assert.ok(calls.slice(before, -1).every((c) => c.apiKey === null), JSON.stringify(calls));
  } finally {
    await ui.close();
  }
});
