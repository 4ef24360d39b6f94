// The benchmark tab: running, the result, a failure, and one run at a time.
import assert from "node:assert/strict";
import { test } from "node:test";
import { pending, reject } from "../harness.mjs";
import { openSettings, text } from "./settings_fixture.mjs";

const result = {
  audio_seconds: 11.8, model_load_ms: 412, infer_ms: 3120, realtime_factor: 3.04, ram_used_mb: 512.6,
  transcript: "<i>эталон</i>", api_ms: 820, api_ok: false, api_error: "e".repeat(80),
  verdict: "Отлично: 3.0× быстрее <b>реального</b> времени", recommendation: "",
};

test("a run shows its waiting line, then the result as text; a second press meanwhile starts nothing", async () => {
  const run = pending();
  const ui = await openSettings({ cmd_run_benchmark: run });
  try {
    await ui.page.click('.nav-item[data-tab="bench"]');
    await ui.page.click("#btn_bench");
    assert.equal(await text(ui, "#btn_bench"), "⏳ Идёт тест…");
    assert.equal(await text(ui, "#bench_out"), "Загружаю модель с диска в память и прогоняю эталон…");
    await ui.fire("run-bench");
    await ui.page.evaluate(() => document.getElementById("btn_bench").click());
    assert.equal((await ui.callsOf("cmd_run_benchmark")).length, 1);
    run.resolve(result);
    await ui.page.waitForFunction(() => document.getElementById("bench_card").classList.contains("done"));
    assert.equal(await text(ui, ".bench-rtf"), "3.0× реального времени");
    assert.equal(await text(ui, ".bench-verdict"), result.verdict);
    assert.equal(await ui.page.$(".bench-rec"), null);
    assert.deepEqual(await ui.page.$$eval(".bench-details tr", (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent))), [
      ["Ролик", "11.8 с"], ["Загрузка модели в память", "0.4 с (однократно при старте)"], ["Распознавание", "3.1 с"],
      ["Скорость", "3.0× реального времени"], ["Память приложения", "513 МБ"], ["Отклик API полировки", "0.8 с ✗ " + "e".repeat(60)]]);
    assert.equal(await text(ui, ".bench-transcript-text"), "<i>эталон</i>");
    assert.equal(await ui.page.$("#bench_out b, #bench_out i"), null);
    assert.equal(await text(ui, "#btn_bench"), "↻ Повторить тест");
    assert.equal(await ui.page.isVisible(".bench-hero-title"), false);
  } finally {
    await ui.close();
  }
});

test("a bare result and a failure", async () => {
  const ui = await openSettings({ cmd_run_benchmark: { ...result, model_load_ms: null, infer_ms: null, realtime_factor: null,
    api_ms: null, transcript: "" } });
  try {
    await ui.page.click('.nav-item[data-tab="bench"]');
    await ui.page.click("#btn_bench");
    await ui.page.waitForFunction(() => document.getElementById("bench_card").classList.contains("done"));
    assert.equal(await ui.page.$(".bench-rtf"), null);
    assert.equal(await ui.page.$(".bench-transcript"), null);
    assert.deepEqual(await ui.page.$$eval(".bench-details td:first-child", (c) => c.map((x) => x.textContent)), ["Ролик", "Память приложения"]);
    ui.answer("cmd_run_benchmark", reject("модель не найдена"));
    await ui.page.click("#btn_bench");
    await ui.page.waitForSelector(".bench-error");
    assert.equal(await text(ui, "#bench_out"), "Ошибка: модель не найдена");
    assert.equal(await ui.page.isEnabled("#btn_bench"), true);
  } finally {
    await ui.close();
  }
});
