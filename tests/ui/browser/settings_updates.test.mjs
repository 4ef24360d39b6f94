// The application-updates area: the silent and the requested check, the
// tab marker across page loads, the update card with its change list, the
// two-step install with its progress and the relaunch fallback.
import assert from "node:assert/strict";
import { test } from "node:test";
import { pending, reject } from "../harness.mjs";
import { openSettings, scriptErrors, text } from "./settings_fixture.mjs";

const endpoint = "https://upd.test/u/latest.json";
const changelogUrl = "https://upd.test/u/CHANGELOG.md";
const changelog = [
  "# История", "## [1.17.7] — 2026-09-01", "- старое",
  "## [1.19.0] — 2026-12-01", "- новый движок", "- <b>жирно</b>",
  "## [1.18.0]", "* быстрее старт",
].join("\n");
const cors = { "Access-Control-Allow-Origin": "*" };
const served = { status: 200, headers: cors, contentType: "text/markdown; charset=utf-8", body: changelog };

const result = (o = {}) => ({ current: "1.17.7", available: null, error: null, endpoint, ...o });
const update = (o = {}) => ({ version: "1.19.0", notes: "Исправления", pub_date: "2026-12-01 8:05:00.0 +00:00:00", ...o });

const openUpdates = (ui) => ui.page.click('.nav-item[data-tab="update"]');
const visible = (ui, sel) => ui.page.isVisible(sel);
const marked = (ui) => ui.page.evaluate(() =>
  document.querySelector('.nav-item[data-tab="update"]').classList.contains("has-update"));
const stored = (ui, key) => ui.page.evaluate((k) => localStorage.getItem(k), key);
const badge = (ui) => ui.page.evaluate(() => {
  const b = document.getElementById("upd_badge");
  return [b.className, b.textContent];
});
const changelogView = (ui) => ui.page.evaluate(() => {
  const box = document.getElementById("upd_changelog");
  return { hidden: box.classList.contains("hidden"), text: box.innerText.trim(), markup: box.querySelectorAll("b, i").length };
});
const waitText = (ui, sel, value) =>
  ui.page.waitForFunction(([s, v]) => document.querySelector(s).textContent === v, [sel, value]);
const stamp = /^последняя проверка: \d\d\.\d\d\.\d{4} \d\d:\d\d$/;

test("the silent start check: the stored marker first, then the answer; no update clears it", async () => {
  const check = pending();
  const ui = await openSettings({ cmd_update_check: check },
    { storage: { talvane_upd_avail: "1.18.0", talvane_upd_checked: "01.02.2026 10:00" } });
  try {
    await openUpdates(ui);
    assert.equal(await marked(ui), true, "the marker before the check answers");
    assert.equal(await text(ui, "#upd_check_state"), "последняя проверка: 01.02.2026 10:00");
    assert.equal(await text(ui, "#upd_installed"), "Установлена версия …");
    assert.equal(await visible(ui, "#upd_badge"), false);
    check.resolve(result());
    await waitText(ui, "#upd_installed", "Установлена версия 1.17.7");
    assert.deepEqual(await badge(ui), ["status-ok", "у вас последняя версия 1.17.7"]);
    assert.match(await text(ui, "#upd_check_state"), stamp);
    assert.equal("последняя проверка: " + await stored(ui, "talvane_upd_checked"), await text(ui, "#upd_check_state"));
    assert.equal(await stored(ui, "talvane_upd_avail"), null);
    assert.equal(await marked(ui), false);
    assert.equal(await visible(ui, "#upd_card"), false);
    assert.equal(await text(ui, "#btn_update_check"), "Проверить обновления", "a silent check leaves the button alone");
    assert.deepEqual(ui.remoteRequests(), []);
    assert.deepEqual(scriptErrors(ui), []);
  } finally {
    await ui.close();
  }
});

test("an available update: card, change list as text, marker across reloads, errors keep the last state", async () => {
  const ui = await openSettings({ cmd_update_check: result({ available: update() }) }, { remote: { [changelogUrl]: served } });
  try {
    await openUpdates(ui);
    await ui.page.waitForSelector("#upd_changelog:not(.hidden)");
    assert.deepEqual(await badge(ui), ["status-info", "доступна 1.19.0"]);
    assert.equal(await text(ui, "#upd_card_title"), "Доступна версия 1.19.0");
    assert.equal(await text(ui, "#upd_card_info"), "Доступна версия 1.19.0 от 2026-12-01 (~22 МБ)");
    assert.deepEqual(await changelogView(ui), {
      hidden: false, markup: 0,
      text: "1.19.0 — 2026-12-01\nновый движок\n<b>жирно</b>\n1.18.0\nбыстрее старт",
    });
    assert.deepEqual(ui.remoteRequests(), [changelogUrl]);
    assert.equal(await marked(ui), true);
    assert.equal(await stored(ui, "talvane_upd_avail"), "1.19.0");

    // A check on request that reports an error, then one that fails: the card stays.
    ui.answer("cmd_update_check", result({ error: "сеть недоступна", endpoint: null }));
    await ui.page.click("#btn_update_check");
    await waitText(ui, "#upd_check_state", "проверка недоступна");
    assert.deepEqual(await badge(ui), ["status-err", "нет связи"]);
    ui.answer("cmd_update_check", reject("x".repeat(100)));
    await ui.page.click("#btn_update_check");
    await waitText(ui, "#upd_check_state", "проверка недоступна: " + "x".repeat(80));
    assert.equal(await visible(ui, "#upd_card"), true);
    assert.equal(await marked(ui), true);
    assert.equal(await stored(ui, "talvane_upd_avail"), "1.19.0");

    // "Напомнить позже" hides the card only.
    await ui.page.click("#btn_update_later");
    assert.equal(await visible(ui, "#upd_card"), false);
    assert.equal(await marked(ui), true);

    // A new page load: the marker at once; a failing silent check keeps it and gives no reason.
    const late = pending();
    ui.answer("cmd_update_check", late);
    await ui.page.reload();
    await ui.page.waitForFunction(() => window.__talvaneStub.calls.some((c) => c.name === "cmd_update_check"));
    assert.equal(await marked(ui), true);
    late.reject("нет сети");
    await waitText(ui, "#upd_check_state", "проверка недоступна");
    assert.equal(await marked(ui), true);
    assert.equal(await visible(ui, "#upd_card"), false);
    assert.deepEqual(scriptErrors(ui), []);
  } finally {
    await ui.close();
  }
});

test("without a usable change list the card falls back to the notes, or shows no list", async () => {
  const ui = await openSettings({ cmd_update_check: result() }, {
    remote: {
      "https://gone.test/CHANGELOG.md": { status: 404, headers: cors, body: "нет" },
      "https://down.test/CHANGELOG.md": { abort: true },
      "https://broken.test/CHANGELOG.md": { status: 500, headers: cors, body: changelog },
      "https://old.test/CHANGELOG.md": { status: 200, headers: cors, body: "## [1.17.7] — 2026-09-01\n- старое\n" },
    },
  });
  try {
    await openUpdates(ui);
    await waitText(ui, "#upd_installed", "Установлена версия 1.17.7");
    // Each case changes what the box shows, so the test can wait for it.
    const cases = [
      ["https://gone.test/latest.json", update({ pub_date: null }), "Описание обновления: Исправления"],
      ["https://old.test/latest.json", update({ notes: null }), null],
      ["https://down.test/latest.json", update({ notes: "<i>тихо</i>" }), "Описание обновления: <i>тихо</i>"],
      ["https://broken.test/latest.json", update({ notes: null }), null],
    ];
    for (const [end, available, shown] of cases) {
      ui.answer("cmd_update_check", result({ available, endpoint: end }));
      await ui.page.click("#btn_update_check");
      await ui.page.waitForFunction((want) => {
        const box = document.getElementById("upd_changelog");
        return want === null ? box.classList.contains("hidden")
          : !box.classList.contains("hidden") && box.innerText.trim() === want;
      }, shown);
      assert.equal((await changelogView(ui)).markup, 0, end);
      assert.equal(ui.remoteRequests().at(-1), end.replace("latest.json", "CHANGELOG.md"));
    }
    ui.answer("cmd_update_check", result({ available: update({ pub_date: null }) }));
    await ui.page.click("#btn_update_check");
    await waitText(ui, "#upd_card_info", "Доступна версия 1.19.0 (~22 МБ)");
  } finally {
    await ui.close();
  }
});

test("two quick clicks send one check; the button says so while it runs", async () => {
  const ui = await openSettings({ cmd_update_check: result() });
  try {
    await openUpdates(ui);
    await waitText(ui, "#upd_installed", "Установлена версия 1.17.7");
    const late = pending();
    ui.answer("cmd_update_check", late);
    await ui.page.click("#btn_update_check");
    await ui.page.evaluate(() => document.getElementById("btn_update_check").click());
    assert.equal(await text(ui, "#btn_update_check"), "Проверяю…");
    assert.equal(await ui.page.isEnabled("#btn_update_check"), false);
    late.resolve(result());
    await waitText(ui, "#btn_update_check", "Проверить обновления");
    assert.equal(await ui.page.isEnabled("#btn_update_check"), true);
    assert.equal((await ui.callsOf("cmd_update_check")).length, 2, "the start check and one on request");
  } finally {
    await ui.close();
  }
});

test("install: arm, disarm after 6000 ms, confirm, progress, finished, one relaunch", async () => {
  const install = pending();
  const ui = await openSettings({ cmd_update_check: result({ available: update() }), cmd_update_install: install,
    cmd_update_relaunch: null }, { remote: { [changelogUrl]: served } });
  try {
    // paused: time moves only by runFor, however slow the machine
    await ui.page.clock.install();
    await ui.page.clock.pauseAt(Date.now() + 60000);
    await openUpdates(ui);
    await ui.page.waitForSelector("#upd_card:not(.hidden)");
    await ui.page.click("#btn_update_install");
    assert.equal(await text(ui, "#btn_update_install"), "Точно обновить? Нажмите ещё раз");
    assert.equal(await visible(ui, "#upd_confirm"), true);
    await ui.page.clock.runFor(6001);
    assert.equal(await text(ui, "#btn_update_install"), "Обновить сейчас");
    assert.equal(await visible(ui, "#upd_confirm"), false);
    await ui.page.click("#btn_update_install");
    assert.equal(await visible(ui, "#upd_confirm"), true, "a click after the time-out only arms again");
    assert.deepEqual(await ui.callsOf("cmd_update_install"), []);

    await ui.page.click("#btn_update_install");
    await ui.waitForCall("cmd_update_install");
    assert.equal(await text(ui, "#btn_update_install"), "Обновить сейчас");
    assert.equal(await visible(ui, "#upd_confirm"), false);
    assert.equal(await ui.page.isEnabled("#btn_update_install"), false);
    assert.equal(await visible(ui, "#btn_update_later"), false);
    assert.equal(await text(ui, "#upd_progress_text"), "скачано 0 из ? МБ");
    const bar = () => ui.page.evaluate(() => document.getElementById("upd_progress_bar").style.width);
    for (const [payload, shown, width] of [
      [{ downloaded: 1048576, total: 4194304 }, "скачано 1.0 из 4.0 МБ (25%)", "25%"],
      [{ downloaded: 3565158, total: null }, "скачано 3.4 МБ (0%)", "0%"],
    ]) {
      await ui.fire("update-progress", payload);
      assert.equal(await text(ui, "#upd_progress_text"), shown);
      assert.equal(await bar(), width);
    }
    await ui.fire("update-download-finished", null);
    assert.equal(await text(ui, "#upd_progress_text"), "Готово. Перезапускаю…");
    assert.equal(await bar(), "100%");
    assert.equal(await stored(ui, "talvane_upd_avail"), null);
    await ui.page.clock.runFor(1400);
    assert.deepEqual(await ui.callsOf("cmd_update_relaunch"), []);
    await ui.fire("update-download-finished", null);
    await ui.page.clock.runFor(5000);
    assert.equal((await ui.callsOf("cmd_update_relaunch")).length, 1);
    assert.deepEqual(scriptErrors(ui), []);
  } finally {
    await ui.close();
  }
});

test("a failed install returns the card to its buttons with the reason", async () => {
  const reason = "Подпись архива не совпала: " + "ж".repeat(150);
  const ui = await openSettings({ cmd_update_check: result({ available: update() }), cmd_update_install: reject(reason) });
  try {
    await openUpdates(ui);
    await ui.page.waitForSelector("#upd_card:not(.hidden)");
    await ui.page.click("#btn_update_install");
    await ui.page.click("#btn_update_install");
    await waitText(ui, "#upd_card_info", "Ошибка обновления: " + reason.slice(0, 120));
    assert.equal(await visible(ui, "#upd_progress_wrap"), false);
    assert.equal(await ui.page.isEnabled("#btn_update_install"), true);
    assert.equal(await visible(ui, "#btn_update_later"), true);
    assert.equal(await text(ui, "#btn_update_install"), "Обновить сейчас");
  } finally {
    await ui.close();
  }
});
