// The recording pill (its real scripts, tests/ui/unit/pill_page_stub.mjs)
// against a small model of the back end that runs file jobs and
// dictations as the C++ back end does: the same events with the same
// fields, in the orders its threads produce, the window shown and hidden
// at the same steps, the state commands answered from what it holds at
// the moment they run (on the main thread, in order). The pill is
// (re)loaded at any step (a lost web process), a hidden pill loses events,
// and every time it is shown it asks for the state again. Seeded random
// runs interleave all of that; once the answers and events on their way
// have arrived, what the pill would show must be what the back end holds.
// A failing run names its seed.
import assert from "node:assert/strict";
import { test } from "node:test";
import { random, turn } from "./seeded_runs.mjs";
import { openPill } from "./pill_page_stub.mjs";

const RUNS = 1000;
// PILL_MODEL_SEED=n runs that seed alone.
const ONLY = Number(process.env.PILL_MODEL_SEED) || 0;

const PASTE_NOTE = "текст в буфере — нет расширения XTest";
const HINT = "Микрофон молчит — запись без сигнала";

// The `dictation` payload as the back end writes it: the first eight keys
// always, `polish` and `file_button` only when set.
function dictationPayload(stage, extra = {}) {
  return { stage, text: null, error: null, asr_ms: null, polish_ms: null, chunks: null, polish_error: null,
    paste_note: null, ...extra };
}

// The back end: one file-job slot and one recording, what the window
// shows, the commands of the main thread (carried out one at a time in the
// order asked, answered in that order) and the events on their way to the
// page (in the order sent; a hidden page may lose them).
function backEnd(rng) {
  const held = { job: null, recording: false, startedAt: null, hint: false, visible: false, cancelFlag: false,
    dictationCancelled: false };
  const main = [];
  const answersOut = [];
  const events = [];
  let page = null;
  let clock = 1_700_000_000_000;
  const trace = [];

  const commands = {
    cmd_recording_state: () => held.recording,
    cmd_recording_started_at: () => held.startedAt,
    cmd_transcribe_state: () => (held.job ? { ...held.job } : null),
    cmd_active_skin: () => ({ id: "default", css: "" }),
    cmd_active_pill_design: () => ({ id: "default" }),
    cmd_model_notice_status: () => ({ pending: null }),
    cmd_cancel_transcribe_file: () => { if (held.job) held.cancelFlag = true; return null; },
    cmd_cancel_recording: () => { cancelDictation(); return null; },
  };

  const invoke = (name, args) => new Promise((resolve, reject) => {
    main.push({ name, run: () => {
      if (!(name in commands)) throw `команда ${name} не найдена`;
      return commands[name](args);
    }, settle: { resolve, reject } });
  });

  function load() {
    trace.push("page loaded");
    page = openPill({ invoke, visible: held.visible });
    events.length = 0;  // the old page's events die with it
  }

  function emit(name, payload) {
    events.push({ to: page, name, payload: JSON.parse(JSON.stringify(payload)) });
  }

  // The window's showing and hiding reach the page in order with the
  // events sent before and after.
  function show() { held.visible = true; events.push({ to: page, visible: true }); }
  function hide() { held.visible = false; events.push({ to: page, visible: false }); }

  // The recording (if any) is dropped, the pill hidden; a dictation being
  // finished stops before its polishing and sends no "done".
  function cancelDictation() {
    held.dictationCancelled = true;
    hide();
    held.recording = false;
    held.startedAt = null;
    held.hint = false;
  }

  return {
    held,
    trace,
    emit,
    show,
    hide,
    load,
    cancelDictation,
    get page() { return page; },
    now: () => (clock += 1000),
    // One step of the page's traffic, if any is due.
    step() {
      const moves = [];
      if (main.length) moves.push(() => {
        const c = main.shift();
        try { answersOut.push([c, { ok: true, value: c.run() }]); } catch (e) { answersOut.push([c, { ok: false, error: e }]); }
        trace.push(`ran ${c.name}`);
      });
      if (answersOut.length) moves.push(() => {
        const [c, r] = answersOut.shift();
        trace.push(`answer ${c.name} ${JSON.stringify(r)}`);
        if (r.ok) c.settle.resolve(r.value); else c.settle.reject(r.error);
      });
      if (events.length) moves.push(() => {
        const e = events.shift();
        if (e.to !== page) return;
        if ("visible" in e) {
          trace.push(e.visible ? "shown" : "hidden");
          page.setVisible(e.visible);
        } else if (!page.visible && rng.chance(0.5)) {
          trace.push(`lost ${e.name} ${JSON.stringify(e.payload)}`);  // a suspended page
        } else {
          trace.push(`event ${e.name} ${JSON.stringify(e.payload)}`);
          page.deliver(e.name, e.payload);
        }
      });
      if (!moves.length) return false;
      rng.pick(moves)();
      return true;
    },
    busy: () => main.length + answersOut.length + events.length > 0,
  };
}

// A file job as run_picker and run_job go: every step is one thing the
// job thread does (commands may run between any two).
function fileJob(be, rng) {
  const name = rng.pick(["lecture.mp3", "интервью с очень длинным названием.m4a", "talk.wav"]);
  const steps = [];
  const store = (fields) => () => { if (be.held.job) Object.assign(be.held.job, fields); };
  const setStage = (stage, extra = {}) => () => {
    store({ stage, ...("name" in extra ? { name: extra.name } : {}) })();
    be.emit("file-transcribe", { stage, ...extra });
  };
  // The end is stored as the job's stage, then sent; the pause; the pill
  // hidden; the slot cleared.
  const finish = (end) => {
    steps.push(() => {
      const { name, progress } = be.held.job;
      be.held.job = { stage: end.stage, name, progress };
      for (const key of ["error", "paste_note", "saved_to"]) if (key in end) be.held.job[key] = end[key];
      be.emit("file-transcribe", end);
    });
    steps.push(() => {});  // the closing pause
    steps.push(() => be.hide());
    steps.push(() => { be.held.job = null; be.held.cancelFlag = false; });
  };
  // A cancel check of the job: the flag wins. Meanwhile the user may press
  // the hotkey: no dictation starts while a job runs.
  const checkCancel = () => {
    steps.push("cancel-check");
    if (rng.chance(0.2)) {
      steps.push(() => be.emit("dictation", dictationPayload("error",
        { error: "Идёт расшифровка файла — дождитесь или отмените" })));
    }
  };
  steps.push(() => { be.held.job = { stage: "decoding", name, progress: null }; be.held.cancelFlag = false; });
  steps.push(setStage("decoding", { name }));
  steps.push(() => be.show());
  const failAt = rng.below(6);
  if (failAt === 0) {
    checkCancel();
    finish({ stage: "error", error: "В файле нет аудиодорожки" });
    return steps;
  }
  checkCancel();
  steps.push(setStage("transcribing", { duration_s: 62.5 }));
  if (failAt === 1) {
    finish({ stage: "error", error: "модель не найдена" });
    return steps;
  }
  let p = rng.below(3) - 1;
  const reports = rng.below(6);
  for (let i = 0; i < reports; i++) {
    p = Math.min(100, p + 1 + rng.below(40));
    const value = p;
    steps.push(() => {
      if (be.held.cancelFlag) return;  // progress after a cancel is not sent
      store({ progress: value })();
      be.emit("file-transcribe", { stage: "transcribing", progress: value });
    });
  }
  if (failAt === 2) {
    finish({ stage: "error", error: "Распознавание: сбой whisper" });
    return steps;
  }
  checkCancel();
  if (rng.chance(0.6)) steps.push(setStage("polishing"));
  checkCancel();
  const done = { stage: "done", text_len: 120, polish_ran: true, asr_ms: 900 };
  if (rng.chance(0.3)) done.paste_note = PASTE_NOTE;
  if (rng.chance(0.3)) done.saved_to = "/home/u/" + name.replace(/\.\w+$/, "") + ".txt";
  finish(done);
  return steps;
}

// A dictation as toggle, the capture and the finishing task go. The start
// and the stop run on the main thread (no command between their parts);
// levels come from the audio thread; the finishing steps from a task.
function dictation(be, rng) {
  const steps = [];
  steps.push(() => {
    be.show();
    if (rng.chance(0.1)) {  // no input device
      be.hide();
      be.emit("dictation", dictationPayload("error", { error: "нет устройства ввода" }));
      return "ended";
    }
    be.held.recording = true;
    be.held.dictationCancelled = false;
    be.held.startedAt = be.now();
    be.emit("dictation", dictationPayload("started", { polish: rng.chance(0.5), file_button: rng.chance(0.8) }));
    return undefined;
  });
  const recording = rng.below(8);
  for (let i = 0; i < recording; i++) {
    steps.push(() => {
      if (!be.held.recording) return "ended";
      const what = rng.below(10);
      if (what < 6) {
        const level = rng.pick([0, 0.05, 0.1, 0.3, 0.9, null]);
        if (level !== null && level > 0.1) be.held.hint = false;
        be.emit("rec-level", level);
      } else if (what < 8) {
        be.held.hint = true;
        be.emit("rec-hint", HINT);
      } else {
        be.emit("dictation", dictationPayload("chunk", { text: "кусок", chunks: 1 }));
      }
      return undefined;
    });
  }
  return steps;
}

// The second press (or its end: the user cancels instead). Run on the
// main thread, then the finishing task's steps.
function stopDictation(be, rng) {
  if (rng.chance(0.2)) {
    be.cancelDictation();
    return [];
  }
  be.held.recording = false;
  be.held.startedAt = null;
  be.held.hint = false;
  if (rng.chance(0.1)) {
    be.hide();
    be.emit("dictation", dictationPayload("error", { error: "пустая запись" }));
    return [];
  }
  const steps = [];
  if (rng.chance(0.8)) steps.push(() => be.emit("dictation", dictationPayload("recognizing")));
  if (rng.chance(0.15)) {
    steps.push(() => { be.hide(); be.emit("dictation", dictationPayload("error", { error: "сбой whisper" })); });
    return steps;
  }
  if (rng.chance(0.5)) {
    steps.push(() => {
      if (!be.held.dictationCancelled) be.emit("dictation", dictationPayload("polishing", { text: "привет", asr_ms: 900 }));
    });
  }
  steps.push(() => {
    if (be.held.dictationCancelled) return;
    be.hide();
    be.emit("dictation", dictationPayload("done", {
      text: "Привет.", asr_ms: 900, paste_note: rng.chance(0.3) ? PASTE_NOTE : null,
      polish_error: rng.chance(0.2) ? "HTTP 500" : null, polish: false,
    }));
  });
  return steps;
}

// The activities of one run, one after another as the user starts them.
function runActivities(be, rng, kinds) {
  let queue = [];
  let finishing = false;  // a stopped dictation's task is running
  function next() {
    const kind = rng.pick(kinds);
    queue = kind === "file" ? fileJob(be, rng) : dictation(be, rng);
    finishing = false;
  }
  return {
    // The back end's next step of its activity.
    advance() {
      if (!queue.length) {
        if (be.held.recording) {
          queue = stopDictation(be, rng);
          finishing = true;
          return;
        }
        next();
      }
      const step = queue.shift();
      if (step === "cancel-check") {
        if (be.held.cancelFlag) {
          queue = [];
          const end = { stage: "cancelled" };
          queue.push(() => {
            Object.assign(be.held.job, { stage: "cancelled" });
            be.emit("file-transcribe", end);
          }, () => {}, () => be.hide(), () => { be.held.job = null; be.held.cancelFlag = false; });
        }
        return;
      }
      if (step() === "ended") queue = [];
    },
    // A stopped dictation is finished by its task before the check: the
    // back end holds no stage of it that a page could ask for.
    finishPending() {
      while (finishing && queue.length) queue.shift()();
      finishing = false;
    },
  };
}

async function flush(be) {
  for (let guard = 0; guard < 10000; guard++) {
    await turn();
    if (!be.busy()) return;
    while (be.step()) await turn();
  }
  throw new Error("the pill never settles");
}

// What the pill must show for what the back end holds.
function check(be) {
  const look = be.page.look();
  const ctx = be.page.context;
  const { job, recording } = be.held;
  if (job && job.stage !== "cancelled") {
    assert.equal(look.fileMode, true, "a file job is on the pill");
    assert.equal(look.label, ctx.fileStageText(job), "the job's stage, file name and progress");
    assert.equal(look.hint, ctx.fileStageHint(job), "the hint colour of the job's stage");
    assert.equal(look.progress, ctx.fileStageProgress(job), "the progress bar");
    assert.equal(look.state, "busy");
    assert.equal(look.timerRunning, false, "no time runs during a file job");
    return;
  }
  assert.equal(look.fileMode, false, "no file job on the pill");
  if (recording) {
    if (be.held.hint && look.state === "hint") {
      assert.equal(look.label, HINT);
      return;
    }
    assert.equal(look.state, "listening", "a recording is listening");
    assert.equal(look.timerStart, be.held.startedAt, "the time counts from the recording's start");
    assert.equal(look.timerRunning, true, "the time runs");
    assert.match(look.label, /^Слушаю…/);
    return;
  }
  assert.notEqual(look.state, "listening", "nothing records: the pill does not listen");
  assert.notEqual(look.state, "hint", "nothing records: no microphone hint");
  assert.equal(look.timerRunning, false, "nothing records: no time runs");
}

const families = {
  "file job": ["file"],
  "dictation": ["dictation"],
  "file jobs and dictations": ["file", "dictation"],
};

for (const [name, kinds] of Object.entries(families)) {
  test(`${name}: a pill loaded, reloaded or shown at any step shows what the back end holds`, async () => {
    for (let seed = ONLY || 1; seed <= (ONLY || RUNS); seed++) {
      const rng = random(seed);
      const be = backEnd(rng);
      be.load();
      const activities = runActivities(be, rng, kinds);
      const steps = 4 + rng.below(30);
      for (let i = 0; i < steps; i++) {
        const what = rng.below(20);
        if (what < 7) activities.advance();
        else if (what < 8) be.load();                              // the web process was lost
        else if (what < 9 && be.page.visible) be.page.click("cancel");
        else be.step();
        await turn();
      }
      activities.finishPending();
      try {
        await flush(be);
        // What a hidden pill would show once shown.
        if (!be.page.visible) {
          be.show();
          await flush(be);
        }
        check(be);
      } catch (e) {
        e.message = `${name}, seed ${seed}: ${e.message}\nback end: ${JSON.stringify(be.held)}\n` +
          `pill: ${JSON.stringify(be.page.look())}\nlast steps:\n  ${be.trace.slice(-(Number(process.env.PILL_MODEL_TRACE) || 30)).join("\n  ")}`;
        throw e;
      }
    }
  });
}
