// Late answers on both pages: for each state a page draws from an answer,
// answers are held and settled in the reverse order (and as failures) with
// events and the user's own actions in between; only the newest request's
// answer may show, and a save sends only what the page has loaded.
import assert from "node:assert/strict";
import { test } from "node:test";
import { openPage, pending } from "../harness.mjs";
import { fullConfig, modelsStatus, openSettings, quietBackEnd } from "./settings_fixture.mjs";

// Every call of a command gets its own held answer: `h.at(i)` settles the
// i-th call (from 0) with resolve(value) or reject(text).
function held() {
  const calls = [];
  return {
    answer: () => { const p = pending(); calls.push(p); return p; },
    at: (i) => calls[i],
    count: () => calls.length,
  };
}

async function callsReach(ui, name, h, n) {
  await ui.waitForCall(name, n);
  while (h.count() < n) await new Promise((r) => setTimeout(r, 10));
}

const answeredOf = (ui, name) =>
  ui.page.evaluate((n) => window.__talvaneStub.answered.filter((a) => a === n).length, name);

// Runs `settle` (which settles answers of `name`, or makes the page ask and
// get them), then waits until `n` more of them have reached the page.
async function settled(ui, name, n, settle) {
  const before = await answeredOf(ui, name);
  await settle();
  await ui.waitForAnswer(name, before + n);
}

// A back end that keeps what is saved and answers it on the next load.
function storingBackEnd(start) {
  let stored = { ...start };
  return {
    cmd_get_config: () => ({ ...stored }),
    cmd_save_config: ({ cfg }) => { stored = { ...stored, ...cfg }; return "сохранено"; },
  };
}

const pageLook = (ui) => ui.page.evaluate(() => ({
  autoPaste: document.getElementById("auto_paste").checked,
  gpu: document.getElementById("use_gpu").checked,
  hotkey: document.getElementById("btn_hotkey").textContent,
  model: document.getElementById("model_current").textContent,
  result: document.getElementById("save_result").textContent,
  autostart: [document.getElementById("autostart_toggle").checked, document.getElementById("autostart_state").textContent],
}));

test("settings form: reloads, the model list and the hotkey check answer late; a save sends what was loaded", async () => {
  const backEnd = storingBackEnd({ ...fullConfig, auto_paste: true, use_gpu: false });
  const ui = await openSettings({ ...backEnd, cmd_has_api_key: true, cmd_check_hotkey: true });
  try {
    const saves = () => ui.callsOf("cmd_save_config");

    // 1. Two saves whose reloads answer in the reverse order, once with the
    // older reload failing instead.
    for (const olderFails of [false, true]) {
      const reloads = held();
      const base = reloads.count();
      ui.answer("cmd_get_config", reloads.answer);
      await ui.page.click("#auto_paste");             // untick, save
      await ui.page.click("#btn_save");
      await callsReach(ui, "cmd_get_config", reloads, base + 1);
      await ui.page.click("#use_gpu");                 // tick, save
      await ui.page.click("#btn_save");
      await callsReach(ui, "cmd_get_config", reloads, base + 2);
      const stored = backEnd.cmd_get_config();
      await settled(ui, "cmd_has_api_key", 1, () => reloads.at(base + 1).resolve(stored));
      await settled(ui, "cmd_get_config", 1, () => {
        if (olderFails) reloads.at(base).reject("диск отключён");
        else reloads.at(base).resolve({ ...stored, auto_paste: false, use_gpu: false });
      });
      const seen = await pageLook(ui);
      assert.deepEqual([seen.autoPaste, seen.gpu], [false, true], `older reload fails: ${olderFails}`);
      assert.doesNotMatch(seen.result, /Ошибка/);
      // put the boxes back for the next round
      ui.answer("cmd_get_config", backEnd.cmd_get_config);
      await ui.page.click("#auto_paste");
      await ui.page.click("#use_gpu");
      await settled(ui, "cmd_has_api_key", 1, () => ui.page.click("#btn_save"));
    }
    let sent = await saves();
    assert.equal(sent.at(-1).cfg.use_gpu, false);

    // 2. A save while the service's models load keeps the stored model, also
    // when the list then fails; "Текущая модель" keeps it.
    const lists = held();
    ui.answer("cmd_list_models", lists.answer);
    await ui.page.click('.nav-item[data-tab="api"]');
    await ui.page.fill("#base_url", "https://other.example.test/v1");
    await ui.page.click("#btn_save");   // the address is committed as the field loses focus; the reload asks again
    await callsReach(ui, "cmd_list_models", lists, 2);
    sent = await saves();
    assert.equal(sent.at(-1).cfg.model, "deepseek-chat");
    // the newer request fails, the older one answers after it
    await settled(ui, "cmd_list_models", 1, () => lists.at(1).reject("нет сети"));
    await settled(ui, "cmd_list_models", 1, () => lists.at(0).resolve(["glm-4", "qwen-max"]));
    assert.match(await ui.page.textContent("#api_models_state"), /^\(ошибка: нет сети\)$/);
    await ui.page.click("#btn_save");
    await callsReach(ui, "cmd_list_models", lists, 3);
    sent = await saves();
    assert.equal(sent.at(-1).cfg.model, "deepseek-chat");
    assert.equal((await pageLook(ui)).model, "deepseek-chat");
    lists.at(2).resolve(["glm-4"]);
    ui.answer("cmd_list_models", ["deepseek-chat"]);

    // 3. A hotkey check answered after a save's reload, as a success and as a
    // refusal: the stored hotkey stays, and the next save sends it.
    await ui.page.click('.nav-item[data-tab="dictation"]');
    for (const checkFails of [false, true]) {
      const checks = held();
      ui.answer("cmd_check_hotkey", checks.answer);
      await ui.page.click("#btn_hotkey");
      await ui.page.keyboard.press("Alt+K");
      await callsReach(ui, "cmd_check_hotkey", checks, 1);
      await settled(ui, "cmd_has_api_key", 1, () => ui.page.click("#btn_save"));
      await settled(ui, "cmd_check_hotkey", 1, () => {
        if (checkFails) checks.at(0).reject("занято другим приложением");
        else checks.at(0).resolve(true);
      });
      assert.equal((await pageLook(ui)).hotkey, "Control + Shift + K", `check fails: ${checkFails}`);
      const count = (await saves()).length;
      await ui.page.click("#btn_save");
      await ui.waitForCall("cmd_save_config", count + 1);
      assert.equal((await saves()).at(-1).cfg.hotkey, "Control+Shift+K");
    }
    assert.deepEqual(ui.errors(), []);
  } finally {
    await ui.close();
  }
});

test("settings page: start at login, skins, messages and notices, the download block", async () => {
  const skins = ["default", "ocean", "forest"].map((id) => ({ id, name: id, preview: {} }));
  const message = (id) => ({ pending: { id, title: `Заголовок ${id}`, body: "текст", priority: 1, cta: null } });
  const notice = { pending: { id: "whisper-x", version: 3 } };
  const newer = { id: "ggml-large", version: 3, size: 300e6, is_newer: true };
  const ui = await openSettings({
    cmd_list_skins: skins, cmd_list_pill_designs: [],
    cmd_message_status: message("m1"), cmd_model_notice_status: notice,
    cmd_models_status: modelsStatus({ catalog: [newer] }),
    cmd_models_download: null, cmd_models_cancel: null,
  });
  try {
    // 4. Start at login: tick, untick; the answers arrive reversed, or the
    // newer one fails.
    const sets = held();
    ui.answer("cmd_autostart_set", sets.answer);
    // [the untick's answer, the tick's answer] (an Error rejects), what shows
    const rounds = [
      [[null, null], [false, "(выкл)"]],
      [[null, new Error("нет прав")], [false, "(выкл)"]],
      [[new Error("нет прав"), null], [true, "ошибка: нет прав"]],
    ];
    const settle = (p, v) => (v instanceof Error ? p.reject(v.message) : p.resolve(v));
    for (const [i, [[untick, tick], box]] of rounds.entries()) {
      await ui.page.click("#autostart_toggle");
      await ui.page.click("#autostart_toggle");
      await callsReach(ui, "cmd_autostart_set", sets, 2 * i + 2);
      await settled(ui, "cmd_autostart_set", 1, () => settle(sets.at(2 * i + 1), untick));
      await settled(ui, "cmd_autostart_set", 1, () => settle(sets.at(2 * i), tick));
      assert.deepEqual((await pageLook(ui)).autostart, box, `round ${i}`);
    }

    // 5. Skins: Океан, then Лес; Лес answers first, or fails.
    await ui.page.click('.nav-item[data-tab="appearance"]');
    const picks = held();
    ui.answer("cmd_set_skin", picks.answer);
    const skinLook = () => ui.page.evaluate(() => ({
      attr: document.documentElement.getAttribute("data-skin"),
      css: document.getElementById("kskin") ? document.getElementById("kskin").textContent : null,
      checked: document.querySelector('input[name="skin"]:checked').value,
    }));
    const css = (id) => `:root[data-skin="${id}"] { --bg: #010203; }`;
    await ui.page.click('#skin_list input[value="ocean"]');
    await ui.page.click('#skin_list input[value="forest"]');
    await callsReach(ui, "cmd_set_skin", picks, 2);
    await settled(ui, "cmd_set_skin", 1, () => picks.at(1).resolve({ id: "forest", css: css("forest") }));
    await settled(ui, "cmd_set_skin", 1, () => picks.at(0).resolve({ id: "ocean", css: css("ocean") }));
    assert.deepEqual(await skinLook(), { attr: "forest", css: css("forest"), checked: "forest" });
    // the newer pick fails: the older pick succeeded, so the back end keeps
    // it and the page wears it, not what it showed before both
    await ui.page.click('#skin_list input[value="ocean"]');
    await ui.page.click('#skin_list input[value="default"]');
    await callsReach(ui, "cmd_set_skin", picks, 4);
    await settled(ui, "cmd_set_skin", 1, () => picks.at(3).reject("скин повреждён"));
    await settled(ui, "cmd_set_skin", 1, () => picks.at(2).resolve({ id: "ocean", css: css("ocean") }));
    assert.deepEqual(await skinLook(), { attr: "ocean", css: css("ocean"), checked: "ocean" });

    // 6. Messages and notices: a status asked before "Прочитано" or
    // "Отложить на сутки", or before an event, is dropped; so is an action's
    // answer (or failure) that arrives after an event.
    await ui.page.click('.nav-item[data-tab="update"]');
    await ui.page.waitForFunction(() => !document.getElementById("message_feed").classList.contains("hidden"));
    const blocks = () => ui.page.evaluate(() => ({
      message: document.getElementById("message_feed").classList.contains("hidden") ? null
        : document.getElementById("message_feed_title").textContent,
      state: document.getElementById("message_feed_state").textContent,
      notice: !document.getElementById("model_notice").classList.contains("hidden"),
      dot: document.querySelector('.nav-item[data-tab="update"]').classList.contains("has-model-notice"),
    }));
    const status = held(), noticeStatus = held(), seen = held(), deferred = held();
    ui.answer("cmd_message_status", status.answer);
    ui.answer("cmd_model_notice_status", noticeStatus.answer);
    ui.answer("cmd_message_seen", seen.answer);
    ui.answer("cmd_model_notice_defer", deferred.answer);
    const comeIntoView = () => ui.page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
    await comeIntoView();
    await callsReach(ui, "cmd_message_status", status, 1);
    await callsReach(ui, "cmd_model_notice_status", noticeStatus, 1);
    await ui.page.click("#btn_message_seen");
    await ui.page.click("#btn_model_notice_defer");
    await callsReach(ui, "cmd_message_seen", seen, 1);
    await callsReach(ui, "cmd_model_notice_defer", deferred, 1);
    await settled(ui, "cmd_message_seen", 1, () => seen.at(0).resolve({ pending: null }));
    await settled(ui, "cmd_model_notice_defer", 1, () => deferred.at(0).resolve({ pending: null }));
    await settled(ui, "cmd_message_status", 1, () => status.at(0).resolve(message("m1")));
    await settled(ui, "cmd_model_notice_status", 1, () => noticeStatus.at(0).resolve(notice));
    assert.deepEqual(await blocks(), { message: null, state: "", notice: false, dot: false });

    await comeIntoView();
    await callsReach(ui, "cmd_message_status", status, 2);
    await callsReach(ui, "cmd_model_notice_status", noticeStatus, 2);
    await ui.fire("message-feed-changed", message("m2"));
    await ui.fire("model-notice-changed", notice);
    await settled(ui, "cmd_message_status", 1, () => status.at(1).resolve({ pending: null }));
    await settled(ui, "cmd_model_notice_status", 1, () => noticeStatus.at(1).resolve({ pending: null }));
    assert.deepEqual(await blocks(), { message: "Заголовок m2", state: "", notice: true, dot: true });

    for (const fails of [false, true]) {
      await ui.page.click("#btn_message_seen");
      const n = fails ? 2 : 1;
      await callsReach(ui, "cmd_message_seen", seen, n + 1);
      await ui.fire("message-feed-changed", message(`m${n + 2}`));
      await settled(ui, "cmd_message_seen", 1, () => {
        if (fails) seen.at(n).reject("сообщение уже не новое");
        else seen.at(n).resolve({ pending: null });
      });
      assert.deepEqual(await blocks(), { message: `Заголовок m${n + 2}`, state: "", notice: true, dot: true });
      assert.equal(await ui.page.isDisabled("#btn_message_seen"), false);
    }

    // 7. The download block: a status asked before progress and a cancel
    // does not bring "Загрузка … 0%" back, nor after a phase change; a
    // refused start answered after the download's own events leaves them.
    const statuses = held();
    ui.answer("cmd_models_status", statuses.answer);
    await ui.page.click("#btn_model_download");
    await callsReach(ui, "cmd_models_status", statuses, 1);
    await ui.fire("models-progress", { id: "ggml-large", version: 3, downloaded: 30e6, total: 300e6 });
    await ui.page.click("#btn_models_cancel");
    await ui.page.waitForFunction(() => document.getElementById("models_progress_text").textContent === "Останавливаю загрузку…");
    const stale = modelsStatus({ catalog: [newer], download: { phase: "downloading", id: "ggml-large", version: 3, downloaded: 0, total: 300e6 } });
    await settled(ui, "cmd_models_status", 1, () => statuses.at(0).resolve(stale));
    const download = () => ui.page.evaluate(() => ({
      text: document.getElementById("models_progress_text").textContent,
      cancelDisabled: document.getElementById("btn_models_cancel").disabled,
      progress: !document.getElementById("models_progress_wrap").classList.contains("hidden"),
      card: !document.getElementById("models_new_card").classList.contains("hidden"),
    }));
    assert.deepEqual(await download(), { text: "Останавливаю загрузку…", cancelDisabled: true, progress: true, card: false });
    await ui.page.click("#btn_models_refresh");
    await callsReach(ui, "cmd_models_status", statuses, 2);
    await ui.fire("models-phase", { phase: "verifying", id: "ggml-large", version: 3, downloaded: 300e6, total: 300e6 });
    await settled(ui, "cmd_models_status", 1, () => statuses.at(1).resolve(stale));
    assert.equal((await download()).text, "Проверяю целостность ggml-large v3 (sha256)…");

    await ui.fire("models-phase", { phase: "failed", error: "обрыв" });
    const starts = held();
    ui.answer("cmd_models_download", starts.answer);
    ui.answer("cmd_models_status", modelsStatus({ catalog: [newer] }));
    await ui.page.click("#btn_models_refresh");
    await ui.page.waitForFunction(() => !document.getElementById("btn_model_download").disabled);
    await ui.page.click("#btn_model_download");
    await callsReach(ui, "cmd_models_download", starts, 1);
    await ui.fire("models-phase", { phase: "downloading", id: "ggml-large", version: 3, downloaded: 3e6, total: 300e6 });
    await settled(ui, "cmd_models_download", 1, () => starts.at(0).reject("загрузка уже идёт"));
    assert.deepEqual(await download(), { text: "Загрузка ggml-large v3… 3 МБ из 300 МБ (1%)", cancelDisabled: false, progress: true, card: false });
    assert.equal(await ui.page.textContent("#models_state"), "");
    assert.deepEqual(ui.errors(), []);
  } finally {
    await ui.close();
  }
});

test("pill: the polish toggle, the notice dot, skin and design answer late", async () => {
  const ui = await openPage("recording.html", {
    viewport: { width: 400, height: 96 },
    answers: {
      cmd_recording_state: false, cmd_recording_started_at: null, cmd_transcribe_state: null,
      cmd_model_notice_status: { pending: null }, cmd_cancel_recording: null,
      cmd_active_skin: { id: "default", css: "" }, cmd_active_pill_design: { id: "default", markup: "" },
    },
  });
  try {
    await ui.page.waitForFunction(() => window.__talvaneStub.listeners("model-notice-changed") > 0);
    const pill = () => ui.page.evaluate(() => {
      const dot = document.getElementById("model-notice-dot");
      return {
        polish: (document.querySelector('[data-role="polish"]') || document.getElementById("pill-polish-fallback"))
          .classList.contains("on"),
        dot: !!dot && dot.style.display === "block",
        skin: document.documentElement.getAttribute("data-skin"),
        design: document.getElementById("pd-root").style.position === "fixed" ? "package" : "base",
      };
    });

    // 8. The polish toggle: a late answer after "done", after the cross, and
    // two clicks whose answers arrive reversed (the older one failing too).
    const toggles = held();
    ui.answer("cmd_toggle_pill_polish", toggles.answer);
    const click = () => ui.page.click('[data-role="polish"]');
    // [what happens after the click, the answers from the newest request back]
    const rounds = [
      [async () => { await ui.fire("dictation", { stage: "recognizing" }); await ui.fire("dictation", { stage: "done" }); }, [true]],
      [() => ui.page.click('[data-role="cancel"]'), [true]],
      [click, [false, true]],
      [click, [false, new Error("нет диктовки")]],
    ];
    let asked = 0;
    for (const [i, [between, replies]] of rounds.entries()) {
      await ui.fire("dictation", { stage: "started", polish: false });
      await click();
      await between();
      const n = replies.length;
      await callsReach(ui, "cmd_toggle_pill_polish", toggles, asked + n);
      for (const [k, reply] of replies.entries()) {
        const p = toggles.at(asked + n - 1 - k);
        await settled(ui, "cmd_toggle_pill_polish", 1, () => (reply instanceof Error ? p.reject(reply.message) : p.resolve(reply)));
      }
      asked += n;
      assert.equal((await pill()).polish, false, `round ${i}`);
    }

    // 9. The notice dot: a status asked before model-notice-changed is dropped,
    // whichever way the two disagree.
    await ui.fire("dictation", { stage: "started" });
    ui.answer("cmd_recording_state", true);  // as the back end answers while it records
    const notices = held(), skinAnswers = held(), designs = held();
    ui.answer("cmd_model_notice_status", notices.answer);
    ui.answer("cmd_active_skin", skinAnswers.answer);
    ui.answer("cmd_active_pill_design", designs.answer);
    const resync = () => ui.page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
    await resync();
    await callsReach(ui, "cmd_model_notice_status", notices, 1);
    await ui.fire("model-notice-changed", { pending: null });
    await settled(ui, "cmd_model_notice_status", 1, () => notices.at(0).resolve({ pending: { id: "whisper-x", version: 3 } }));
    assert.equal((await pill()).dot, false);
    await resync();
    await callsReach(ui, "cmd_model_notice_status", notices, 2);
    await ui.fire("model-notice-changed", { pending: { id: "whisper-x", version: 3 } });
    await settled(ui, "cmd_model_notice_status", 1, () => notices.at(1).resolve({ pending: null }));
    assert.equal((await pill()).dot, true);

    // The skin: an answer asked before skin-changed; the design: two
    // requests answered reversed, the older one failing or not.
    await ui.fire("skin-changed", { id: "ocean", css: ':root[data-skin="ocean"] { --rec-wave: #0E8A9E; }' });
    await settled(ui, "cmd_active_skin", 1, () => skinAnswers.at(0).resolve({ id: "default", css: "" }));
    await settled(ui, "cmd_active_skin", 1, () => skinAnswers.at(1).reject("нет скина"));
    await ui.fire("pill-design-changed", { id: "lamp" });
    await callsReach(ui, "cmd_active_pill_design", designs, 3);
    const lamp = { id: "lamp", markup: '<div class="pd-root"><span data-role="label"></span><span data-role="time"></span><canvas data-role="wave"></canvas><span data-role="cancel">×</span></div>', css: "", js: "", w: 400, h: 96 };
    await settled(ui, "cmd_active_pill_design", 1, () => designs.at(2).resolve(lamp));
    await settled(ui, "cmd_active_pill_design", 1, () => designs.at(0).resolve({ id: "default", markup: "" }));
    await settled(ui, "cmd_active_pill_design", 1, () => designs.at(1).reject("нет дизайна"));
    assert.deepEqual(await pill(), { polish: false, dot: true, skin: "ocean", design: "package" });
  } finally {
    await ui.close();
  }
});

test("a save before the settings have arrived sends nothing", async () => {
  const first = pending();
  const ui = await openPage("index.html", { answers: quietBackEnd({ cmd_get_config: first, cmd_save_config: "сохранено" }) });
  try {
    await ui.waitForCall("cmd_get_config");
    await ui.page.click("#btn_save");
    assert.equal(await ui.page.textContent("#save_result"), "настройки ещё не загружены");
    assert.deepEqual(await ui.callsOf("cmd_save_config"), []);
    await settled(ui, "cmd_has_api_key", 1, () => first.resolve(fullConfig));
    await ui.page.click("#btn_save");
    const [sent] = await ui.waitForCall("cmd_save_config");
    assert.equal(sent.cfg.hotkey, "Control+Shift+K");
  } finally {
    await ui.close();
  }
});
