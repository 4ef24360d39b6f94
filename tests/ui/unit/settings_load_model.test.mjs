// The settings page loaded, or loaded again, at any step of what the back
// end is doing (a model download, an update install, a benchmark, a
// dictation, a pending notice or message), and edited before its first
// load has answered, against a model of the back end that sends its events
// with only their own fields, in the orders the real one produces. Seeded
// random runs; once everything has settled, what the page would show must
// be what the model holds, with nothing pending and no capture listening.
// The page's parts are drawn as the settings page's scripts draw them,
// through the same rule (newest_answers.js) and the same pure helpers.
// A failing run names its seed.
import assert from "node:assert/strict";
import { test } from "node:test";
import { loadScript } from "../load_script.mjs";
import { backEnd, random, settle, turn } from "./model_back_end.mjs";

const { newestAnswers, oneAtATime, isSuperseded } = loadScript("newest_answers.js");
const { downloadAfterProgress, downloadRuns } = loadScript("models_helpers.js");
const { updInstallView } = loadScript("update_helpers.js");

const RUNS = Number(process.env.MODEL_RUNS || 1000);
const ONLY = Number(process.env.MODEL_SEED || 0);
const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
const dropSuperseded = (e) => { if (!isSuperseded(e)) throw e; };

// ---- the speech models panel during a download ----

// The back end's download (src/blocks/models/download.cpp): chunks, each
// followed by "models-progress" {id, version, downloaded, total} only when
// 500 ms have passed since the last one (here: by chance; always after the
// first chunk, and once more later while bytes came in since); then the phase
// events "verifying" and "installing" {id, version, phase, downloaded,
// total}, one more progress, and "models-download-finished"; or a failure
// or, after a cancel (phase "cancelling", no event), the cancelled event.
// cmd_models_status runs on the pool: it fetches the catalogue, then reads
// the versions and the download as they are then.
function downloadFamily(rng) {
  const server = backEnd(rng);
  const model = { id: "ggml-large", version: 3, total: 300 };
  const be = { installed: ["ggml-small v2"], download: null, sent: 0, plan: [] };
  const running = () => downloadRuns(be.download);
  const progress = () => {
    be.sent = be.download.downloaded;
    server.emit("models-progress", { id: model.id, version: model.version, downloaded: be.download.downloaded, total: model.total });
  };
  const phase = (name) => {
    be.download = { ...be.download, phase: name };
    server.emit("models-phase", be.download);
  };
  const end = (name, event) => {
    log.push("be " + name);
    be.download = { ...be.download, phase: name };
    server.emit(event, be.download);
  };
  const begin = () => {
    be.download = { id: model.id, version: model.version, phase: "downloading", downloaded: 0, total: model.total };
    be.sent = -1;  // the first chunk is always told
    be.plan = [];
    for (let bytes = 60; bytes <= model.total; bytes += 60) {
      be.plan.push(() => {
        if (be.download.phase !== "downloading") return;
        be.download = { ...be.download, downloaded: bytes };
        if (be.sent < 0 || rng.chance(0.5)) progress();
      });
      if (rng.chance(0.06)) { be.plan.push(() => end("failed", "models-download-failed")); return; }
      if (rng.chance(0.06)) {
        be.plan.push(() => { be.download = { ...be.download, phase: "cancelling" }; });
        be.plan.push(() => end("cancelled", "models-download-cancelled"));
        return;
      }
    }
    be.plan.push(() => phase("verifying"), () => phase("installing"), () => progress(), () => {
      be.installed = be.installed.concat(model.id + " v" + model.version);
      end("completed", "models-download-finished");
    });
  };
  server.work(() => {
    if (!be.plan.length) return false;
    be.plan.shift()();
    return true;
  });
  const status = () => ({
    installed: be.installed.slice(),
    newer: be.installed.includes("ggml-large v3") ? [] : [model.id],
    download: plain(be.download),
  });

  let page = null;
  const log = [];
  function load() {
    log.push("load");
    server.forget();
    const answers = newestAnswers();
    const p = { download: null, card: false, installed: null, cancelWaiting: false, passedOver: false };
    const idle = () => answers.pending("download") === 0;
    const render = (snap) => {
      log.push("render " + JSON.stringify(snap));
      p.download = snap || null;
      if (downloadRuns(p.download)) p.card = false;
    };
    const refresh = oneAtATime(async () => {
      const request = answers.ask(["models", "download"]);
      try {
        const got = await answers.takeFields(request, server.pool(status));
        const snap = got.value;
        const withDownload = got.fresh("download") && answers.drawable(request, "download") && idle();
        log.push("status " + JSON.stringify(snap) + " fresh " + got.fresh("models") + got.fresh("download") + " with " + withDownload);
        if (got.fresh("download")) p.passedOver = !withDownload;
        if (got.fresh("models") && answers.drawable(request, "models")) {
          p.installed = snap.installed;
          p.newer = snap.newer;
          p.card = snap.newer.length > 0 && !downloadRuns(withDownload ? snap.download : p.download);
          if (withDownload) render(snap.download);
        } else if (withDownload) {
          render(snap.download);
        }
      } catch (e) { dropSuperseded(e); }
    }, () => answers.touch(["models", "download"]));
    server.listen("models-progress", (payload) => {
      answers.touch("download");
      render(downloadAfterProgress(p.download, payload));
    });
    server.listen("models-phase", (payload) => {
      answers.fact("download", payload);
      render(payload);
    });
    for (const name of ["models-download-finished", "models-download-failed", "models-download-cancelled"]) {
      server.listen(name, () => { answers.touch(["models", "download"]); refresh(); });
    }
    p.refresh = refresh;
    // «Скачать» on the card: the block shows the download at once; the
    // start is a write whose answer is never dropped.
    p.download_ = async () => {
      if (!p.card) return;
      p.card = false;
      render({ id: model.id, version: model.version, phase: "downloading", downloaded: 0, total: model.total });
      const sent = server.pool(() => {
        if (running()) throw "скачивание уже идёт";
        if (be.installed.includes("ggml-large v3")) throw "модель уже установлена";
        begin();
        return null;
      });
      log.push("click");
      const o = await answers.write("download", sent);
      log.push("start answered " + o.ok);
      if (o.ok || (idle() && p.passedOver)) refresh();
      if (o.ok || !o.newest) return;
      p.error = o.error;
      render(null);
      p.card = true;
    };
    p.answers = answers;
    page = p;
    refresh();
  }
  return {
    server,
    start: () => { if (rng.chance(0.8)) begin(); if (rng.chance(0.3)) load(); },
    act: () => {
      if (!page || rng.chance(0.15)) return load();
      if (rng.chance(0.5)) return page.refresh();
      return page.download_();
    },
    // The back end goes on sending progress while a download runs.
    tick: () => {
      if (!(be.download && be.download.phase === "downloading" && be.sent !== be.download.downloaded)) return false;
      progress();
      return true;
    },
    ensurePage: () => { if (!page) load(); },
    dump: () => log.join("\n") + JSON.stringify({ be, page: { download: page.download, card: page.card, installed: page.installed } }),
    check: () => {
      assert.deepEqual(plain(page.installed), be.installed, "the versions are the back end's");
      if (running()) {
        assert.equal(downloadRuns(page.download), true, `the block shows the running download (back end: ${be.download.phase})`);
        assert.equal(page.download.id, model.id);
        if (be.download.phase !== "cancelling") assert.equal(page.download.phase, be.download.phase);
        if (be.download.phase === "downloading") assert.equal(page.download.downloaded, be.download.downloaded, "its bytes");
        assert.equal(page.card, false, "no download offered beside a running one");
      } else {
        assert.equal(page.download ? page.download.phase : null, be.download ? be.download.phase : null, "the block");
        assert.equal(page.card, !be.installed.includes("ggml-large v3"), "the card offers the download exactly when it can start");
      }
      assert.equal(page.answers.pending("download"), 0, "nothing pending");
    },
  };
}

// ---- the updates area during an install ----

// cmd_update_check runs on the pool and answers {current, available,
// error, endpoint}, nothing about an install; an install (asked by the
// page that was lost) sends "update-progress" {downloaded, total} per chunk
// and "update-download-finished" (null) once the archive is verified.
function updateFamily(rng) {
  const server = backEnd(rng);
  const be = { current: "1.17.7", available: "1.19.0", install: null, plan: [], sent: 0 };
  const total = rng.chance(0.3) ? null : 500;
  const begin = () => {
    be.install = { phase: "downloading", downloaded: 0, total };
    for (let bytes = 100; bytes <= 500; bytes += 100) {
      be.plan.push(() => {
        be.install = { phase: "downloading", downloaded: bytes, total };
        be.sent += 1;
        server.emit("update-progress", { downloaded: bytes, total });
      });
    }
    be.plan.push(() => {
      be.install = { phase: "finished" };
      be.sent += 1;
      server.emit("update-download-finished", null);
    });
  };
  server.work(() => {
    if (!be.plan.length) return false;
    be.plan.shift()();
    return true;
  });
  let page = null;
  let ticked = false;
  function load() {
    server.forget();
    const answers = newestAnswers();
    const p = { installedText: "", card: false, buttons: false, progress: null, installing: null, checking: false,
      loadedAt: be.sent };
    const drawInstall = (install) => {
      p.installing = install;
      const view = updInstallView(install);
      p.card = true;
      p.buttons = false;
      p.progress = view.text;
    };
    p.check = async () => {
      if (p.checking) return;
      p.checking = true;
      const request = answers.ask(["upd-versions", "upd-available"]);
      try {
        const got = await answers.takeFields(request, server.pool(() => ({ current: be.current, available: be.available })));
        p.installedText = got.value.current;
        if (!got.fresh("upd-available")) return;
        if (got.value.available) {
          p.card = true;
          if (!p.installing) p.buttons = true;
        } else if (!p.installing) {
          p.card = false;
        }
      } catch (e) {
        dropSuperseded(e);
      } finally {
        p.checking = false;
      }
    };
    server.listen("update-progress", (payload) => drawInstall({ phase: "downloading", ...payload }));
    server.listen("update-download-finished", () => { answers.touch("upd-available"); drawInstall({ phase: "finished" }); });
    page = p;
    p.check();
  }
  return {
    server,
    start: () => { begin(); if (rng.chance(0.3)) load(); },
    act: () => (!page || rng.chance(0.3) ? load() : page.check()),
    // one more chunk of a running install, as the back end goes on
    tick: () => {
      if (ticked || be.install.phase !== "downloading" || !be.plan.length) return false;
      ticked = true;
      be.plan.shift()();
      return true;
    },
    ensurePage: () => { if (!page) load(); },
    check: () => {
      assert.equal(page.installedText, be.current, "the installed version");
      assert.equal(page.card, true, "the card");
      if (page.installing) {
        assert.equal(page.buttons, false, "no install offered beside the running one");
        assert.equal(page.progress, updInstallView(be.install).text, "the install's progress");
      } else {
        // nothing told this page of the install (the back end keeps no state to ask for)
        assert.equal(be.sent, page.loadedAt, "an event sent after the page was loaded shows the install");
        assert.equal(page.buttons, true);
      }
    },
  };
}

// ---- the benchmark ----

// cmd_run_benchmark runs on the pool; the tray's "run-bench" (null) asks the
// page to run one, and a request while one runs starts nothing. A page
// loaded again knows nothing of a run the lost page asked for (its answer
// goes to that page): it shows the result of the runs it started itself.
function benchFamily(rng) {
  const server = backEnd(rng);
  let runs = 0;
  let page = null;
  function load() {
    server.forget();
    const p = { running: false, shown: null, asked: 0, last: null };
    p.run = async () => {
      if (p.running) return;
      p.running = true;
      p.shown = "wait";
      try {
        const r = await server.pool(() => {
          runs += 1;
          if (rng.chance(0.2)) throw "модель не загружена " + runs;
          return "rtf " + runs;
        });
        p.shown = r;
        p.last = r;
      } catch (e) {
        p.shown = "Ошибка: " + e;
        p.last = p.shown;
      } finally {
        p.running = false;
      }
    };
    server.listen("run-bench", () => p.run());
    page = p;
  }
  return {
    server,
    start: () => { if (rng.chance(0.5)) server.pool(() => { runs += 1; return "for the lost page"; }); load(); },
    act: () => {
      if (rng.chance(0.15)) return load();
      if (rng.chance(0.5)) return server.emit("run-bench", null);
      return page.run();
    },
    tick: () => false,
    ensurePage: () => {},
    check: () => {
      assert.equal(page.running, false, "no run left");
      assert.equal(page.shown, page.last, "the card shows the answer of the page's last run, or nothing");
    },
  };
}

// ---- snapshots a read and an event both tell whole ----

// The status line (cmd_status on the main thread, every 3 s; "dictation"
// events from the pipeline carry the stage that decides it), the model
// notice and the publisher message (their status commands on the main
// thread; "model-notice-changed" and "message-feed-changed" carry the whole
// snapshot; "Прочитано" answers the snapshot after it and sends it as the
// event as well).
function snapshotFamily(state, read, eventName, values, action) {
  return function (rng) {
    const server = backEnd(rng);
    const be = { value: rng.pick(values) };
    const change = () => {
      be.value = rng.pick(values);
      server.emit(eventName, be.value);
    };
    let page = null;
    function load() {
      server.forget();
      const answers = newestAnswers();
      const p = { shown: undefined };
      p.query = () => answers.take(answers.ask(state), server.main(() => be.value)).then((v) => { p.shown = v; }, dropSuperseded);
      // "Прочитано" on a stale snapshot is refused; done, it sends the event too
      p.act = action ? () => p.shown && answers.take(answers.ask(state), server.main(() => {
        if (be.value === null) throw "снимок устарел";
        be.value = null;
        server.emit(eventName, null);
        return null;
      })).then((v) => { p.shown = v; }, (e) => { if (!isSuperseded(e) && e !== "снимок устарел") throw e; }) : p.query;
      server.listen(eventName, (payload) => { answers.touch(state); p.shown = payload; });
      page = p;
      p.query();
    }
    return {
      server,
      start: () => { if (rng.chance(0.5)) load(); },
      act: () => {
        if (!page || rng.chance(0.2)) return load();
        if (rng.chance(0.5)) return change();
        return page.act();
      },
      tick: () => false,
      // a poll (or the window shown again) asks once more
      ensurePage: () => { if (!page) load(); else if (read === "poll") page.query(); },
      check: () => assert.deepEqual(page.shown, be.value, `the ${state} shown is the back end's`),
    };
  };
}

// ---- edits before the first load: profiles, the hotkey capture, a field ----

// cmd_get_config and cmd_save_config run on the main thread; a save stores
// what the page sends and the page loads the settings again. The user adds
// a profile, types into a field or starts a capture at any moment, also
// before the first load has answered; a key pressed during a capture is
// checked by cmd_check_hotkey (main thread).
function editsFamily(rng) {
  const server = backEnd(rng);
  const be = { profiles: ["заметки", "письмо"], hotkey: "Alt+D", language: "ru" };
  const answers = newestAnswers();
  const field = (name) => "field:" + name;
  const p = { profiles: [], added: [], hotkey: "Alt+D", language: "en", loaded: false, listening: false, capturing: false };
  let n = 0;
  const edits = () => answers.watch([field("profiles"), field("language"), "hotkey"]);
  const fill = (cfg, t) => {
    if (answers.current(t, field("profiles"))) p.profiles = cfg.profiles.slice();
    else if (!p.loaded) p.profiles = cfg.profiles.concat(p.profiles);
    if (answers.current(t, field("language"))) p.language = cfg.language;
    if (answers.current(t, "hotkey")) {
      answers.touch("hotkey");
      p.listening = false;
      p.capturing = false;
      p.hotkey = cfg.hotkey;
    } else if (p.capturing) {
      p.hotkey = cfg.hotkey;
    }
  };
  const load = async (t) => {
    const request = answers.ask(["form"]);
    t = t || edits();
    try {
      const cfg = await answers.take(request, server.main(() => plain(be)));
      fill(cfg, t);
      p.loaded = true;
    } catch (e) { dropSuperseded(e); }
  };
  const user = {
    add: () => { answers.touch(field("profiles")); p.profiles = p.profiles.concat("профиль " + ++n); },
    type: () => { answers.touch(field("language")); p.language = rng.pick(["ru", "en"]); },
    capture: () => { answers.touch("hotkey"); p.capturing = true; p.listening = true; },
    key: async () => {
      if (!p.listening) return;
      p.listening = false;
      const combo = rng.pick(["Alt+K", "Control+J"]);
      const check = answers.ask("hotkey");
      try {
        await answers.take(check, server.main(() => combo !== "Control+J"));
        p.capturing = false;
        p.hotkey = combo;
      } catch (e) { dropSuperseded(e); }
    },
    save: async () => {
      if (!p.loaded) return;
      answers.touch("form");
      const t = edits();
      const sent = { profiles: p.profiles.slice(), hotkey: p.hotkey, language: p.language };
      await server.main(() => { Object.assign(be, sent); return "сохранено"; });
      await load(t);
    },
  };
  return {
    server,
    start: () => { load(); },
    act: () => rng.pick([user.add, user.type, user.capture, user.key, user.save, user.save])(),
    tick: () => false,
    ensurePage: () => {},
    check: () => {
      assert.equal(p.loaded, true, "the settings reached the form");
      for (const stored of ["заметки", "письмо"]) assert.ok(p.profiles.includes(stored), `the stored profile ${stored} is kept`);
      if (p.listening) assert.equal(p.capturing, true);
    },
    // Save once more at the end, a capture perhaps still listening: once
    // settled, the page is what is stored and the capture is over.
    finish: async () => {
      const saved = user.save();
      await settle(server);
      await saved;
      assert.deepEqual(p.profiles, be.profiles, "the page shows the stored profiles");
      assert.equal(p.language, be.language, "the field");
      assert.equal(p.hotkey, be.hotkey, "the hotkey");
      assert.equal(p.listening, false, "no capture listening");
      assert.equal(p.capturing, false, "no capture left");
    },
  };
}

const families = {
  "download": downloadFamily,
  "update install": updateFamily,
  "benchmark": benchFamily,
  "dictation status line": snapshotFamily("status", "poll", "dictation", ["○ готов", "● запись", "◐ расшифровка"]),
  "model notice": snapshotFamily("notice", "shown", "model-notice-changed", [null, { id: "ggml-large", version: 3 }], true),
  "publisher message": snapshotFamily("message", "shown", "message-feed-changed", [null, { id: "welcome", title: "Версия" }], true),
  "edits before the first load": editsFamily,
};

for (const [name, family] of Object.entries(families)) {
  test(`settings page, ${name}: loaded at any step, it ends showing what the back end holds`, async () => {
    for (let seed = ONLY || 1; seed <= (ONLY || RUNS); seed++) {
      const rng = random(seed);
      const run = family(rng);
      try {
        run.start();
        const steps = 6 + rng.below(30);
        for (let i = 0; i < steps; i++) {
          const r = rng.below(10);
          if (r < 3) run.act();
          else if (r < 6) run.server.stepWork();
          else run.server.step();
          await turn();
        }
        run.ensurePage();
        // the back end goes on telling what it does until it has nothing new
        do await settle(run.server); while (run.tick());
        run.check();
        if (run.finish) await run.finish();
      } catch (e) {
        e.message = `${name}, seed ${seed}: ${e.message}`;
        if (process.env.MODEL_SEED) console.log(run.dump ? run.dump() : "");
        throw e;
      }
    }
  });
}
