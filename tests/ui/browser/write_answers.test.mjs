// Writes whose answers arrive late, against a stub that stores what the back
// end stores: every held command is carried out (or refused) when the test
// releases it, in the order the back end allows, and the page must end up
// showing what the store holds. One case per kind of write.
import assert from "node:assert/strict";
import { test } from "node:test";
import { openPage, pending } from "../harness.mjs";
import { fullConfig, installed, modelsStatus, openSettings, quietBackEnd } from "./settings_fixture.mjs";

// Commands whose calls are held until `release(name)` carries out the
// oldest one still held: `effects[name](args)` changes the store and
// answers (throwing a text refuses); `release(name, "text")` refuses it
// without changing anything.
function heldBackEnd(effects) {
  const queues = {};
  const answers = {};
  for (const name of Object.keys(effects)) {
    answers[name] = (args) => new Promise((resolve, reject) => { (queues[name] ||= []).push({ args, resolve, reject }); });
  }
  return {
    answers,
    held: (name) => (queues[name] || []).length,
    release(name, refusal, index = 0) {
      const [call] = queues[name].splice(index, 1);
      if (refusal !== undefined) return call.reject(refusal);
      try { call.resolve(effects[name](call.args)); } catch (e) { call.reject(String(e)); }
    },
  };
}

async function heldReach(ui, back, name, n) {
  await ui.waitForCall(name, n);
  while (back.held(name) < n) await new Promise((r) => setTimeout(r, 10));
}

const answeredOf = (ui, name) =>
  ui.page.evaluate((n) => window.__talvaneStub.answered.filter((a) => a === n).length, name);

// Releases one held call of `name` and waits until its answer reached the page.
async function release(ui, back, name, refusal, index) {
  const before = await answeredOf(ui, name);
  back.release(name, refusal, index);
  await ui.waitForAnswer(name, before + 1);
}

const skins = ["default", "ocean", "forest"].map((id) => ({ id, name: id, preview: {} }));
const designs = ["default", "lamp", "glass"].map((id) => ({ id, name: id }));
const css = (id) => `:root[data-skin="${id}"] { --bg: #010203; }`;
const checked = (ui, name) => ui.page.evaluate((n) => {
  const r = document.querySelector(`input[name="${n}"]:checked`);
  return r ? r.value : null;
}, name);

test("skins and pill designs: an older pick that succeeded under a newer one that failed is what the page shows", async () => {
  const store = { skin: null, pill_design: null };
  const back = heldBackEnd({
    cmd_set_skin: ({ id }) => { if (id === "forest") throw "пакет скина не читается"; store.skin = id; return { id, css: css(id) }; },
    cmd_set_pill_design: ({ id }) => { if (id === "glass") throw "пакет дизайна не читается"; store.pill_design = id; return { id }; },
  });
  const ui = await openSettings({ ...back.answers, cmd_list_skins: skins, cmd_list_pill_designs: designs });
  try {
    await ui.page.click('.nav-item[data-tab="appearance"]');
    await ui.page.click('#skin_list input[value="ocean"]');
    await ui.page.click('#skin_list input[value="forest"]');
    await ui.page.click('#pd_list input[value="lamp"]');
    await ui.page.click('#pd_list input[value="glass"]');
    await heldReach(ui, back, "cmd_set_skin", 2);
    await heldReach(ui, back, "cmd_set_pill_design", 2);
    for (const name of ["cmd_set_skin", "cmd_set_pill_design"]) {
      await release(ui, back, name);
      await release(ui, back, name);
    }
    assert.deepEqual(store, { skin: "ocean", pill_design: "lamp" });
    assert.equal(await checked(ui, "skin"), "ocean");
    assert.equal(await checked(ui, "pill_design"), "lamp");
    assert.equal(await ui.page.evaluate(() => document.documentElement.getAttribute("data-skin")), "ocean");
    assert.equal(await ui.page.textContent("#kskin"), css("ocean"));
    assert.match(await ui.page.textContent("#save_result"), /^Ошибка: пакет/);
  } finally {
    await ui.close();
  }
});

test("start at login: a tick and an untick that both fail leave the box as the back end keeps it", async () => {
  const store = { on: false };
  const back = heldBackEnd({ cmd_autostart_set: ({ enable }) => { store.on = enable; return null; } });
  const ui = await openSettings({ ...back.answers, cmd_autostart_get: () => store.on });
  try {
    await ui.page.click("#autostart_toggle");
    await ui.page.click("#autostart_toggle");
    await heldReach(ui, back, "cmd_autostart_set", 2);
    await release(ui, back, "cmd_autostart_set", "нет прав");
    await release(ui, back, "cmd_autostart_set", "нет прав");
    assert.equal(await ui.page.isChecked("#autostart_toggle"), store.on);
    assert.equal(await ui.page.textContent("#autostart_state"), "ошибка: нет прав");
  } finally {
    await ui.close();
  }
});

// A model manager whose status is drawn from what it stores.
function modelStore() {
  const store = { active: 2, phase: null };
  const status = () => modelsStatus({
    installed: [1, 2, 3].map((v) => installed({ version: v, is_active: v === store.active, is_loaded: v === 2 })),
    active_version: store.active,
    catalog: [{ id: "ggml-large", version: 3, size: 300e6, is_newer: true }],
    download: store.phase ? { phase: store.phase, id: "ggml-large", version: 3, downloaded: 0, total: 300e6 } : null,
  });
  return { store, status };
}

test("model versions: «Выбрать» on two versions, the older succeeding and the newer failing, marks the older", async () => {
  const { store, status } = modelStore();
  const back = heldBackEnd({
    cmd_models_activate: ({ version }) => { if (version === 3) throw "файл версии повреждён"; store.active = version; return null; },
  });
  const ui = await openSettings({ ...back.answers, cmd_models_status: status });
  try {
    await ui.page.click('.nav-item[data-tab="update"]');
    const pickButton = (v) => `#models_installed .model-row:nth-child(${v}) button:has-text("Выбрать")`;
    await ui.page.click(pickButton(1));
    await ui.page.click(pickButton(3));
    await heldReach(ui, back, "cmd_models_activate", 2);
    await release(ui, back, "cmd_models_activate");
    await release(ui, back, "cmd_models_activate");
    await ui.page.waitForFunction(() => /v1$/.test(document.getElementById("wd_model_selected").textContent));
    assert.equal(await ui.page.textContent("#wd_model_selected"), "Выбрана для следующей записи: v1");
    assert.equal(await ui.page.inputValue("#wd_model_pick"), "ggml-small|1");
    assert.match(await ui.page.textContent("#models_action_state"), /^Ошибка выбора: файл версии повреждён/);
  } finally {
    await ui.close();
  }
});

test("the dictation tab's version list returns to the chosen version when a pick fails", async () => {
  const { status } = modelStore();
  const back = heldBackEnd({ cmd_models_select: () => { throw "версия занята"; } });
  const ui = await openSettings({ ...back.answers, cmd_models_status: status });
  try {
    await ui.page.selectOption("#wd_model_pick", "ggml-small|3");
    await heldReach(ui, back, "cmd_models_select", 1);
    await release(ui, back, "cmd_models_select");
    assert.equal(await ui.page.inputValue("#wd_model_pick"), "ggml-small|2");
    assert.equal(await ui.page.textContent("#wd_model_selected"), "Выбрана для следующей записи: v2");
    assert.match(await ui.page.textContent("#save_result"), /^Ошибка выбора модели: версия занята/);
  } finally {
    await ui.close();
  }
});

const downloadLook = (ui) => ui.page.evaluate(() => ({
  progress: !document.getElementById("models_progress_wrap").classList.contains("hidden"),
  card: !document.getElementById("models_new_card").classList.contains("hidden"),
  download: !document.getElementById("btn_model_download").disabled,
}));

test("download: a refused cancel and a failed start leave no download on screen; a refresh during the start keeps it", async () => {
  const { store, status } = modelStore();
  const back = heldBackEnd({
    cmd_models_download: () => { store.phase = "downloading"; return null; },
    cmd_models_cancel: () => { if (store.phase !== "downloading") throw "нет активного скачивания"; store.phase = "cancelling"; return null; },
    cmd_models_status: status,
  });
  const ui = await openPage("index.html", { answers: quietBackEnd(back.answers), viewport: { width: 760, height: 720 } });
  try {
    await heldReach(ui, back, "cmd_models_status", 1);
    await release(ui, back, "cmd_models_status");
    await ui.page.click('.nav-item[data-tab="update"]');
    // the start waits for the catalogue; the cancel pressed meanwhile is refused, then the start fails
    await ui.page.click("#btn_model_download");
    await ui.page.click("#btn_models_cancel");
    await heldReach(ui, back, "cmd_models_cancel", 1);
    await release(ui, back, "cmd_models_cancel");
    await heldReach(ui, back, "cmd_models_download", 1);
    await release(ui, back, "cmd_models_download", "каталог недоступен");
    assert.equal(store.phase, null);
    assert.deepEqual(await downloadLook(ui), { progress: false, card: true, download: true });

    // "Обновить список" while the start fetches the catalogue: the status says
    // nothing runs yet, then the download really starts
    await ui.page.click("#btn_model_download");
    await ui.page.click("#btn_models_refresh");
    await heldReach(ui, back, "cmd_models_status", 1);
    await release(ui, back, "cmd_models_status");
    await heldReach(ui, back, "cmd_models_download", 1);
    await release(ui, back, "cmd_models_download");
    await heldReach(ui, back, "cmd_models_status", 1);
    await release(ui, back, "cmd_models_status");
    assert.equal(store.phase, "downloading");
    assert.deepEqual(await downloadLook(ui), { progress: true, card: false, download: false });
    await ui.page.waitForFunction(() => /^Загрузка ggml-large v3… 0 МБ из 300 МБ/.test(document.getElementById("models_progress_text").textContent));
    assert.equal(back.held("cmd_models_status"), 0);
    assert.deepEqual(await downloadLook(ui), { progress: true, card: false, download: false });
  } finally {
    await ui.close();
  }
});

// A settings store: the load reads it, a save writes what it is sent.
function settingsStore(start) {
  const store = { ...start };
  return { store, get: () => ({ ...store }), save: ({ cfg }) => { Object.assign(store, cfg); return "сохранено"; } };
}

test("a save that fails while the first load waits for the model list leaves the stored skin and design marked", async () => {
  const settings = settingsStore({ ...fullConfig, skin: "ocean", pill_design: "lamp" });
  const list = pending();
  const ui = await openPage("index.html", {
    answers: quietBackEnd({ cmd_get_config: settings.get, cmd_has_api_key: true, cmd_list_models: list,
      cmd_save_config: () => { throw "диск полон"; }, cmd_list_skins: skins, cmd_list_pill_designs: designs }),
    viewport: { width: 760, height: 720 },
  });
  try {
    await ui.waitForCall("cmd_list_models");
    await ui.page.click("#btn_save");
    await ui.page.waitForFunction(() => document.getElementById("save_result").textContent === "Ошибка: диск полон");
    list.resolve(["deepseek-chat"]);
    await ui.waitForAnswer("cmd_list_models");
    await ui.page.waitForFunction(() => document.querySelectorAll('input[name="skin"], input[name="pill_design"]').length === 6);
    assert.equal(await checked(ui, "skin"), "ocean");
    assert.equal(await checked(ui, "pill_design"), "lamp");
  } finally {
    await ui.close();
  }
});

test("a save sends the stored hotkey while a capture started before the first load is being checked", async () => {
  const settings = settingsStore(fullConfig);
  const first = pending();
  const back = heldBackEnd({ cmd_check_hotkey: () => true });
  const ui = await openPage("index.html", {
    answers: quietBackEnd({ ...back.answers, cmd_get_config: first, cmd_save_config: settings.save }),
    viewport: { width: 760, height: 720 },
  });
  try {
    await ui.waitForCall("cmd_get_config");
    await ui.page.click("#btn_hotkey");
    await ui.page.keyboard.press("Alt+K");
    await heldReach(ui, back, "cmd_check_hotkey", 1);
    first.resolve(settings.get());
    await ui.waitForAnswer("cmd_has_api_key");
    await ui.page.click("#btn_save");
    const [sent] = await ui.waitForCall("cmd_save_config");
    assert.equal(sent.cfg.hotkey, "Control+Shift+K");
  } finally {
    await ui.close();
  }
});

test("a save pressed while the switch to a managed version is on its way keeps the switch", async () => {
  const settings = settingsStore({ ...fullConfig, whisper_model_path: "/home/u/my.bin" });
  const back = heldBackEnd({
    cmd_models_select: ({ clearManual }) => { if (clearManual) settings.store.whisper_model_path = ""; return null; },
  });
  const status = () => modelsStatus({ manual_path: settings.store.whisper_model_path || null, manual_path_exists: true });
  const ui = await openSettings({ ...back.answers, cmd_get_config: settings.get, cmd_save_config: settings.save,
    cmd_models_status: status });
  try {
    await ui.page.waitForFunction(() => !document.getElementById("wd_manual_warn").classList.contains("hidden"));
    await ui.page.click("#btn_wd_clear_manual");
    await ui.page.click("#btn_wd_clear_manual");
    await heldReach(ui, back, "cmd_models_select", 1);
    await ui.page.click("#btn_save");
    await release(ui, back, "cmd_models_select");
    const [sent] = await ui.waitForCall("cmd_save_config");
    assert.equal(sent.cfg.whisper_model_path, "");
    await ui.waitForCall("cmd_get_config", 2);
    assert.equal(settings.store.whisper_model_path, "");
  } finally {
    await ui.close();
  }
});

test("what the user types or captures while a save is on its way stays after the save's reload", async () => {
  const settings = settingsStore(fullConfig);
  const back = heldBackEnd({ cmd_save_config: settings.save });
  const ui = await openSettings({ ...back.answers, cmd_get_config: settings.get, cmd_check_hotkey: true });
  try {
    await ui.page.click("#btn_save");
    await heldReach(ui, back, "cmd_save_config", 1);
    await ui.page.click('.nav-item[data-tab="polish"]');
    await ui.page.click("#profiles .pf-summary >> nth=1");
    await ui.page.fill("#profiles .pf-prompt >> nth=1", "Официально, без смайликов");
    await ui.page.click('.nav-item[data-tab="dictation"]');
    await ui.page.click("#btn_hotkey");
    await ui.page.keyboard.press("Alt+K");
    await ui.waitForAnswer("cmd_check_hotkey");
    const loads = (await ui.callsOf("cmd_get_config")).length;
    await release(ui, back, "cmd_save_config");
    await ui.waitForCall("cmd_get_config", loads + 1);
    await ui.waitForAnswer("cmd_get_config", loads + 1);
    await ui.waitForAnswer("cmd_has_api_key", 2);
    assert.equal(await ui.page.inputValue("#profiles .pf-prompt >> nth=1"), "Официально, без смайликов");
    assert.match(await ui.page.textContent("#btn_hotkey"), /^Alt \+ K/);
  } finally {
    await ui.close();
  }
});

test("pill: a click that succeeded under a newer one that failed is what the toggle shows", async () => {
  const store = { on: false };
  const back = heldBackEnd({ cmd_toggle_pill_polish: () => { store.on = !store.on; return store.on; } });
  const ui = await openPage("recording.html", {
    viewport: { width: 400, height: 96 },
    answers: {
      ...back.answers,
      cmd_recording_state: false, cmd_recording_started_at: null, cmd_transcribe_state: null,
      cmd_model_notice_status: { pending: null }, cmd_active_skin: { id: "default", css: "" },
      cmd_active_pill_design: { id: "default", markup: "" },
    },
  });
  try {
    await ui.page.waitForFunction(() => window.__talvaneStub.listeners("dictation") > 0);
    await ui.fire("dictation", { stage: "started", polish: false });
    await ui.page.click('[data-role="polish"]');
    await ui.page.click('[data-role="polish"]');
    await heldReach(ui, back, "cmd_toggle_pill_polish", 2);
    await release(ui, back, "cmd_toggle_pill_polish");
    await release(ui, back, "cmd_toggle_pill_polish", "нет диктовки");
    assert.equal(store.on, true);
    assert.equal(await ui.page.evaluate(() => document.querySelector('[data-role="polish"]').classList.contains("on")), true);
  } finally {
    await ui.close();
  }
});
