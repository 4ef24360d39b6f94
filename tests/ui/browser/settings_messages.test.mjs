// The updates tab's publisher blocks in Chromium with the stub bridge: the
// new-model banner and the tab's pulsing dot, the block "Новости Тальвейн"
// with its actions, stale snapshots, literal text, and the re-asking when
// the window comes back into view.
import assert from "node:assert/strict";
import { test } from "node:test";
import { pending, reject } from "../harness.mjs";
import { modelsStatus, openSettings, scriptErrors, text } from "./settings_fixture.mjs";

const visible = (ui, sel) => ui.page.isVisible(sel);
const updateTab = '.nav-item[data-tab="update"]';
const tabClasses = (ui) => ui.page.$eval(updateTab, (b) => [...b.classList].filter((c) => c.startsWith("has-")).sort());
const openUpdates = (ui) => ui.page.click(updateTab);
const message = (id, o = {}) => ({ pending: { id, title: "Заголовок " + id, body: "Текст " + id, priority: 0, cta: null, ...o } });
const newer = { id: "whisper-x", version: 3, size: 1000000, notes: "", released: "2026-12-01", is_newer: true };

// The page asks for its snapshots once each at start.
async function openBlocks(answers, options) {
  const ui = await openSettings({ cmd_model_notice_status: { pending: null }, cmd_message_status: { pending: null }, ...answers }, options);
  await ui.waitForCall("cmd_message_status");
  await ui.waitForCall("cmd_model_notice_status");
  return ui;
}

// Records which element the page scrolls into view, and how.
const watchScrolls = (ui) => ui.page.evaluate(() => {
  window.__scrolls = [];
  const scroll = Element.prototype.scrollIntoView;
  Element.prototype.scrollIntoView = function (o) { window.__scrolls.push([this.id, o]); return scroll.call(this, o); };
});

test("the model notice: banner and pulsing tab dot from the snapshot and the event", async () => {
  const ui = await openBlocks({ cmd_model_notice_status: { pending: { id: "whisper-x", version: 3 } } });
  try {
    await openUpdates(ui);
    await ui.page.waitForSelector("#model_notice:not(.hidden)");
    assert.equal(await text(ui, "#model_notice_title"), "Доступна модель whisper-x v3");
    assert.deepEqual(await tabClasses(ui), ["has-model-notice"]);
    assert.equal(await ui.page.$eval(updateTab, (b) => getComputedStyle(b, "::after").animationName), "notice-pulse");
    // The update marker belongs to the application-updates area: the
    // notice neither sets nor clears it.
    await ui.page.$eval(updateTab, (b) => b.classList.add("has-update"));
    const cases = [
      // [payload, title or null when hidden]
      [{ pending: null }, null],
      [{ id: " small ", version: "10" }, "Доступна модель small v10"],  // a bare notice
      [{ pending: { id: "small", version: "3b" } }, null],
      [{ pending: { id: "<b>x</b>", version: 1 } }, "Доступна модель <b>x</b> v1"],
      [{ pending: { id: "   ", version: 1 } }, null],
      [null, null],
    ];
    for (const [payload, title] of cases) {
      await ui.fire("model-notice-changed", payload);
      const label = JSON.stringify(payload);
      assert.equal(await visible(ui, "#model_notice"), title !== null, label);
      assert.equal(await text(ui, "#model_notice_title"), title ?? "", label);
      assert.deepEqual(await tabClasses(ui), title !== null ? ["has-model-notice", "has-update"] : ["has-update"], label);
    }
    assert.equal(await ui.page.$$eval("#model_notice b", (b) => b.length), 0);
    assert.deepEqual(scriptErrors(ui), []);
  } finally {
    await ui.close();
  }
});

test("the model notice: deferral, its refusal, and «К модели» with and without the models loaded", async () => {
  const notice = { pending: { id: "whisper-x", version: 3 } };
  const ui = await openBlocks({ cmd_model_notice_status: notice, cmd_models_status: modelsStatus(),
    cmd_model_notice_defer: reject("снимок уведомления устарел (ожидался …, есть None)"),
    cmd_model_notice_seen: reject("нет каталога конфига") });
  try {
    await openUpdates(ui);
    await ui.page.waitForSelector("#model_notice:not(.hidden)");
    await ui.page.click("#btn_model_notice_defer");
    assert.deepEqual(await ui.waitForCall("cmd_model_notice_defer"), [{ id: "whisper-x", version: 3 }]);
    await ui.page.waitForFunction(() => document.getElementById("model_notice_state").textContent !== "");
    assert.equal(await text(ui, "#model_notice_state"), "Ошибка: снимок уведомления устарел (ожидался …, есть None)");
    assert.equal(await visible(ui, "#model_notice"), true, "a refused deferral keeps the banner");

    // The models have no new card yet: one refresh brings it, the page
    // scrolls to it, then marks the notice seen; a failed seen keeps the banner.
    await watchScrolls(ui);
    ui.answer("cmd_models_status", modelsStatus({ catalog: [newer] }));
    const before = (await ui.callsOf("cmd_models_status")).length;
    await ui.page.click("#btn_model_notice_go");
    assert.deepEqual(await ui.waitForCall("cmd_model_notice_seen"), [{ id: "whisper-x", version: 3 }]);
    const names = (await ui.calls()).map((c) => c.name).filter((n) => n === "cmd_models_status" || n === "cmd_model_notice_seen");
    assert.deepEqual(names.slice(before), ["cmd_models_status", "cmd_model_notice_seen"]);
    assert.deepEqual(await ui.page.evaluate(() => window.__scrolls), [["models_new_card", { behavior: "smooth", block: "start" }]]);
    assert.equal(await visible(ui, "#model_notice"), true);

    // The card is on screen now: no second refresh; the seen reply renders.
    ui.answer("cmd_model_notice_seen", { pending: { id: "base", version: 2 } });
    await ui.page.click("#btn_model_notice_go");
    await ui.page.waitForFunction(() => document.getElementById("model_notice_title").textContent === "Доступна модель base v2");
    assert.equal((await ui.callsOf("cmd_models_status")).length, before + 1);
    ui.answer("cmd_model_notice_defer", { pending: null });
    await ui.page.click("#btn_model_notice_defer");
    assert.deepEqual((await ui.waitForCall("cmd_model_notice_defer", 2))[1], { id: "base", version: 2 });
    await ui.page.waitForSelector("#model_notice", { state: "hidden" });
    assert.deepEqual(await tabClasses(ui), []);
    assert.deepEqual(scriptErrors(ui), []);
  } finally {
    await ui.close();
  }
});

test("«К модели» without a new version scrolls to the installed versions", async () => {
  const ui = await openBlocks({ cmd_model_notice_status: { pending: { id: "whisper-x", version: 3 } },
    cmd_model_notice_seen: { pending: null } });
  try {
    await ui.page.waitForSelector("#model_notice:not(.hidden)", { state: "attached" });
    await watchScrolls(ui);
    await ui.page.evaluate(() => document.getElementById("btn_model_notice_go").click());
    await ui.waitForCall("cmd_model_notice_seen");
    assert.deepEqual(await ui.page.evaluate(() => window.__scrolls.map((s) => s[0])), ["models_installed"]);
    await ui.page.waitForSelector("#model_notice", { state: "hidden" });
    assert.deepEqual(await tabClasses(ui), []);
  } finally {
    await ui.close();
  }
});

test("«К модели» while the first model status is on its way waits for a fresh one", async () => {
  const first = pending();
  const ui = await openBlocks({ cmd_model_notice_status: { pending: { id: "whisper-x", version: 3 } },
    cmd_models_status: first, cmd_model_notice_seen: { pending: null } });
  try {
    await openUpdates(ui);
    await ui.page.waitForSelector("#model_notice:not(.hidden)");
    await watchScrolls(ui);
    await ui.page.click("#btn_model_notice_go");
    ui.answer("cmd_models_status", modelsStatus({ catalog: [newer] }));
    first.resolve(modelsStatus());
    await ui.waitForCall("cmd_model_notice_seen");
    const names = (await ui.calls()).map((c) => c.name).filter((n) => n === "cmd_models_status" || n === "cmd_model_notice_seen");
    assert.deepEqual(names, ["cmd_models_status", "cmd_models_status", "cmd_model_notice_seen"]);
    assert.deepEqual(await ui.page.evaluate(() => window.__scrolls.map((s) => s[0])), ["models_new_card"]);
  } finally {
    await ui.close();
  }
});

test("the message block: literal text, line breaks, buttons by call to action, seen, open", async () => {
  const first = message("welcome", { title: "<img src=x onerror=\"window.__owned=1\">", body: "<b>жирный</b>\nвторая строка",
    cta: { kind: "open_url" } });
  const ui = await openBlocks({ cmd_message_status: first });
  try {
    await openUpdates(ui);
    await ui.page.waitForSelector("#message_feed:not(.hidden)");
    assert.equal(await text(ui, "#message_feed_title"), "<img src=x onerror=\"window.__owned=1\">");
    assert.equal(await text(ui, "#message_feed_body"), "<b>жирный</b>\nвторая строка");
    assert.equal(await ui.page.$eval("#message_feed_body", (e) => e.innerText), "<b>жирный</b>\nвторая строка", "lines drawn apart");
    assert.equal(await ui.page.$$eval("#message_feed img, #message_feed b", (e) => e.length), 0);
    assert.equal(await ui.page.evaluate(() => window.__owned), undefined);
    assert.deepEqual(
      [await visible(ui, "#btn_message_open"), await visible(ui, "#btn_message_seen"), await visible(ui, "#btn_message_defer")],
      [false, true, true], "an unknown call to action offers no «Открыть»");
    assert.deepEqual(await tabClasses(ui), [], "a message marks no tab");

    // Seen: the reply's next message shows at once.
    ui.answer("cmd_message_seen", message("second", { cta: { kind: "open_appearance" } }));
    await ui.page.click("#btn_message_seen");
    assert.deepEqual(await ui.waitForCall("cmd_message_seen"), [{ id: "welcome" }]);
    await ui.page.waitForFunction(() => document.getElementById("message_feed_title").textContent === "Заголовок second");
    assert.equal(await visible(ui, "#btn_message_open"), true);

    // Open: the call to action's tab first, then seen; nothing left.
    ui.answer("cmd_message_seen", { pending: null });
    await ui.page.click("#btn_message_open");
    assert.deepEqual((await ui.waitForCall("cmd_message_seen", 2))[1], { id: "second" });
    assert.deepEqual(await ui.page.$$eval(".tabpage:not(.hidden)", (p) => p.map((e) => e.dataset.tab)), ["appearance"]);
    await ui.page.waitForSelector("#message_feed", { state: "hidden" });
    assert.deepEqual(await ui.page.evaluate(() => [document.getElementById("message_feed_title").textContent,
      document.getElementById("message_feed_body").textContent, document.getElementById("btn_message_open").classList.contains("hidden")]),
    ["", "", true]);

    // Pushed changes.
    await ui.fire("message-feed-changed", message("pushed", { cta: { kind: "open_updates" } }));
    assert.equal(await text(ui, "#message_feed_title"), "Заголовок pushed");
    await ui.fire("message-feed-changed", { pending: { id: "x", title: "", body: "b" } });
    assert.equal(await ui.page.$eval("#message_feed", (e) => e.classList.contains("hidden")), true, "a message without a title is nothing");
    assert.deepEqual(scriptErrors(ui), []);
  } finally {
    await ui.close();
  }
});

test("a deferral in flight disables the row; a stale snapshot says so and gives the buttons back", async () => {
  const late = pending();
  const ui = await openBlocks({ cmd_message_status: message("welcome", { cta: { kind: "open_updates" } }), cmd_message_defer: late });
  try {
    await openUpdates(ui);
    await ui.page.waitForSelector("#message_feed:not(.hidden)");
    await ui.page.click("#btn_message_defer");
    await ui.waitForCall("cmd_message_defer");
    const enabled = () => ui.page.$$eval("#message_feed button", (bs) => bs.map((b) => !b.disabled));
    assert.deepEqual(await enabled(), [false, false, false]);
    assert.equal(await ui.page.$eval("#btn_message_seen", (b) => getComputedStyle(b).opacity), "0.55");
    await ui.page.evaluate(() => ["btn_message_open", "btn_message_seen", "btn_message_defer"].forEach((id) => document.getElementById(id).click()));
    late.reject("снимок сообщения устарел (ожидался \"welcome\", есть None)");
    await ui.page.waitForFunction(() => document.getElementById("message_feed_state").textContent !== "");
    assert.equal(await text(ui, "#message_feed_state"), "Ошибка: снимок сообщения устарел (ожидался \"welcome\", есть None)");
    assert.deepEqual(await enabled(), [true, true, true]);
    assert.equal(await text(ui, "#message_feed_title"), "Заголовок welcome", "the message stays");
    const acted = (await ui.calls()).filter((c) => c.name === "cmd_message_seen" || c.name === "cmd_message_defer");
    assert.deepEqual(acted, [{ name: "cmd_message_defer", args: { id: "welcome" } }], "nothing sent while busy");

    // The next action starts with an empty state text.
    ui.answer("cmd_message_defer", { pending: null });
    await ui.page.click("#btn_message_defer");
    await ui.page.waitForSelector("#message_feed", { state: "hidden" });
    assert.equal(await text(ui, "#message_feed_state"), "");
  } finally {
    await ui.close();
  }
});

test("hiding and showing the window re-asks both snapshots once; nothing else polls", async () => {
  const ui = await openBlocks({ cmd_message_status: message("welcome") });
  try {
    const counts = async () => [(await ui.callsOf("cmd_model_notice_status")).length, (await ui.callsOf("cmd_message_status")).length];
    const setVisibility = (state) => ui.page.evaluate((s) => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => s });
      document.dispatchEvent(new Event("visibilitychange"));
    }, state);
    await ui.page.waitForTimeout(300);
    assert.deepEqual(await counts(), [1, 1]);
    ui.answer("cmd_message_status", message("newer"));
    ui.answer("cmd_model_notice_status", { pending: { id: "base", version: 2 } });
    await setVisibility("hidden");
    assert.deepEqual(await counts(), [1, 1]);
    await setVisibility("visible");
    await ui.page.waitForFunction(() => document.getElementById("message_feed_title").textContent === "Заголовок newer");
    await ui.page.waitForFunction(() => document.getElementById("model_notice_title").textContent === "Доступна модель base v2");
    assert.deepEqual(await counts(), [2, 2]);
    assert.deepEqual(await ui.listeners("message-feed-changed"), 1);
    assert.deepEqual(await ui.listeners("model-notice-changed"), 1);
  } finally {
    await ui.close();
  }
});

test("a back end without the commands or the events leaves both blocks hidden and the page working", async () => {
  const cases = [
    ["no commands", {}, {}],
    ["no events", { cmd_message_status: message("welcome"), cmd_model_notice_status: { pending: { id: "base", version: 2 } } }, { noEvents: true }],
  ];
  for (const [name, answers, options] of cases) {
    const ui = await openSettings(answers, options);
    try {
      await ui.waitForCall("cmd_message_status");
      const shown = name === "no events";
      await ui.page.waitForTimeout(200);
      assert.equal(await ui.page.$eval("#message_feed", (e) => !e.classList.contains("hidden")), shown, name);
      assert.equal(await ui.page.$eval("#model_notice", (e) => !e.classList.contains("hidden")), shown, name);
      assert.deepEqual(await tabClasses(ui), shown ? ["has-model-notice"] : [], name);
      assert.deepEqual(scriptErrors(ui), [], name);
    } finally {
      await ui.close();
    }
  }
});
