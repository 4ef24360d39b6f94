// The recording pill's page in Chromium with a stub of the script bridge:
// what each dictation and file-job stage shows, the timer, the waveform,
// the buttons and the press that starts a drag, the new-model dot, the
// theme.
import assert from "node:assert/strict";
import { test } from "node:test";
import { openPage, pending } from "../harness.mjs";

const PILL = { width: 400, height: 96 };
const LISTENING = "Слушаю…";

// What the back end answers when nothing runs.
function idleAnswers(extra = {}) {
  return {
    cmd_recording_state: false,
    cmd_recording_started_at: null,
    cmd_transcribe_state: null,
    cmd_model_notice_status: { pending: null },
    cmd_cancel_recording: null,
    cmd_cancel_transcribe_file: null,
    cmd_pick_transcribe_file: null,
    cmd_start_pill_drag: null,
    ...extra,
  };
}

// The page with its listeners in place.
async function openPill(options = {}) {
  const ui = await openPage("recording.html", { viewport: PILL, ...options, answers: idleAnswers(options.answers) });
  await ui.page.waitForFunction(() => window.__talvaneStub.listeners("model-notice-changed") > 0);
  return ui;
}

// Page errors other than the missing brand script (another page's issue
// supplies it).
function pageErrors(ui) {
  return ui.errors().filter((e) => !/status of 404/.test(e));
}

async function look(ui) {
  return ui.page.evaluate(() => {
    const root = document.getElementById("pd-root");
    const role = (name) => root.querySelector(`[data-role="${name}"]`);
    const shown = (el) => !!el && getComputedStyle(el).display !== "none";
    return {
      label: role("label").textContent,
      state: root.getAttribute("data-state"),
      labelHint: role("label").classList.contains("hint"),
      dotHint: role("indicator").classList.contains("hint"),
      dot: shown(role("indicator")),
      polish: role("polish").classList.contains("on"),
      pressed: role("polish").getAttribute("aria-pressed"),
      file: shown(role("file")),
      fileMode: root.classList.contains("file-mode"),
    };
  });
}

async function labelBecomes(ui, predicate, arg) {
  await ui.page.waitForFunction(predicate, arg);
  return (await look(ui)).label;
}

// Drawn (non-transparent) pixels of the wave canvas.
function inkedPixels(ui) {
  return ui.page.evaluate(() => {
    const c = document.querySelector('[data-role="wave"]');
    const data = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] > 0) n++;
    return n;
  });
}

const nextFrames = (ui) => ui.page.evaluate(() => new Promise((done) =>
  requestAnimationFrame(() => requestAnimationFrame(done))));

test("the page's rules: elapsed time, file names, stage texts, progress, overlays, the dot", async () => {
  const ui = await openPill();
  try {
    const got = await ui.page.evaluate(() => ({
      durations: [0, 59999, 60000, 605000, 3599999, 3600000, 3725000, 36125000].map(fmtDur),
      short: [["a".repeat(25)], ["b".repeat(20)], ["   "], [null], ["abcdef", 4], ["абвгд", 3.9], ["ab", -1]]
        .map((args) => shortFileName(...args)),
      base: ["/home/u/a.mp3", "C:\\x\\b.wav", "d/e\\f.m4a", "d\\e/f.m4a", "plain", ""].map(fileBaseName),
      texts: [
        { stage: "decoding", name: "lecture.mp3" },
        { stage: "decoding" },
        { stage: "transcribing", name: "lecture.mp3", progress: 42.5 },
        { stage: "transcribing", name: "lecture.mp3", progress: 42.4 },
        { stage: "transcribing", name: "lecture.mp3", progress: null },
        { stage: "transcribing", name: "x".repeat(30), progress: 7 },
        { stage: "polishing" },
        { stage: "done" },
        { stage: "done", paste_note: "  " },
        { stage: "done", paste_note: "текст в буфере", saved_to: "/home/u/Документы/лекция.txt" },
        { stage: "done", saved_to: "/tmp/" + "y".repeat(30) + ".txt" },
        { stage: "error", error: "Файл длиннее 3 часов — разбейте на части" },
        { stage: "error", error: " " },
        { stage: "cancelled" },
        {},
      ].map(fileStageText),
      hints: [{ stage: "error" }, { stage: "done", paste_note: "x" }, { stage: "done", paste_note: " " },
        { stage: "done" }, { stage: "transcribing" }].map(fileStageHint),
      fills: [[50, 0], [150, 0], [-5, 0], [null, 700], [undefined, 0], [null, "x"], [NaN, 1400]]
        .map(([p, t]) => fileProgressFill(p, t)),
      keep: [[39], [40], [20, 0], [25, 25]].map((a) => baseWaveKeepVisible(...a)),
      fileOverlay: [["package", false, true, true], ["package", true, true, true], ["built-in", false, true, true],
        ["package", false, false, true], ["package", false, true, false]].map((a) => pillFileFallbackVisible(...a)),
      polishOverlay: [["package", false, true], ["package", true, true], ["built-in", false, true],
        ["package", false, false]].map((a) => pillPolishFallbackVisible(...a)),
      dot: [[{ pending: { id: " base ", version: "2" } }, true], [{ pending: { id: "base", version: 2 } }, false],
        [{ id: "small", version: 3 }, true], [{ pending: null }, true], [{ pending: { id: "", version: 1 } }, true],
        [null, true], ["base", true]].map((a) => modelNoticeDotState(...a)),
    }));
    assert.deepEqual(got.durations, ["0:00", "0:59", "1:00", "10:05", "59:59", "1:00:00", "1:02:05", "10:02:05"]);
    assert.deepEqual(got.short, ["a".repeat(19) + "…", "b".repeat(20), "файла", "файла", "abc…", "аб…", "ab"]);
    assert.deepEqual(got.base, ["a.mp3", "b.wav", "f.m4a", "f.m4a", "plain", ""]);
    assert.deepEqual(got.texts, [
      "Чтение файла… lecture.mp3",
      "Чтение файла… файла",
      "Расшифровка lecture.mp3… 43%",
      "Расшифровка lecture.mp3… 42%",
      "Расшифровка lecture.mp3…",
      "Расшифровка " + "x".repeat(19) + "… 7%",
      "Полировка…",
      "Готово — текст в буфере",
      "Готово — текст в буфере",
      "текст в буфере; сохранено: лекция.txt",
      "Готово — текст в буфере; сохранено: " + "y".repeat(19) + "…",
      "Файл длиннее 3 часов — разбейте на части",
      "Ошибка расшифровки",
      "",
      "",
    ]);
    assert.deepEqual(got.hints, [true, true, false, false, false]);
    assert.deepEqual(got.fills, [
      { frac: 0.5, segX: null }, { frac: 1, segX: null }, { frac: 0, segX: null },
      { frac: 0.25, segX: 0.5 }, { frac: 0.25, segX: -0.15 }, { frac: 0.25, segX: -0.15 },
      { frac: 0.25, segX: -0.15 },
    ]);
    assert.deepEqual(got.keep, [false, true, false, true]);
    assert.deepEqual(got.fileOverlay, [true, false, false, false, false]);
    assert.deepEqual(got.polishOverlay, [true, false, false, false]);
    assert.deepEqual(got.dot, [{ id: "base", version: 2 }, null, { id: "small", version: 3 }, null, null, null, null]);
    assert.deepEqual(pageErrors(ui), []);
  } finally {
    await ui.close();
  }
});

test("a dictation's stages: texts, classes, the timer past one hour, the polish toggle", async () => {
  // Each answer: a recording that started 1 h 2 min 5 s ago.
  const ui = await openPill({ answers: { cmd_recording_started_at: () => Date.now() - 3725000 } });
  try {
    await ui.fire("dictation", { stage: "started", polish: true, file_button: true });
    const listening = await labelBecomes(ui, () => /^Слушаю… 1:02:0\d$/.test(
      document.querySelector('[data-role="label"]').textContent));
    assert.match(listening, /^Слушаю… 1:02:0[5-7]$/);
    assert.deepEqual({ ...(await look(ui)), label: "" }, {
      label: "", state: "listening", labelHint: false, dotHint: false, dot: true, polish: true, pressed: "true",
      file: true, fileMode: false,
    });

    // A hint stays until sound returns: the timer does not overwrite it, and
    // a level of exactly 0.1 is not sound yet.
    await ui.fire("rec-hint", "Микрофон молчит — запись без сигнала");
    await ui.fire("rec-level", 0.1);
    await ui.page.waitForTimeout(700);
    let seen = await look(ui);
    assert.equal(seen.label, "Микрофон молчит — запись без сигнала");
    assert.deepEqual([seen.state, seen.labelHint, seen.dotHint, seen.dot], ["hint", true, true, true]);
    await ui.fire("rec-level", 0.11);
    await labelBecomes(ui, () => document.querySelector('[data-role="label"]').textContent.startsWith("Слушаю… 1:02"));
    seen = await look(ui);
    assert.deepEqual([seen.state, seen.labelHint, seen.dotHint], ["listening", false, false]);

    await ui.fire("dictation", { stage: "chunk" });
    assert.match((await look(ui)).label, /^Слушаю… 1:02/);

    await ui.fire("dictation", { stage: "recognizing" });
    await ui.page.waitForTimeout(700);  // a stopped timer writes nothing
    seen = await look(ui);
    assert.deepEqual([seen.label, seen.state, seen.dot, seen.labelHint], ["Распознавание…", "busy", false, false]);

    await ui.fire("dictation", { stage: "polishing" });
    assert.equal((await look(ui)).label, "Полировка…");

    // The paste could not be made: the clipboard text wins over the polish note.
    await ui.fire("dictation", { stage: "done", text: "привет", paste_note: "текст в буфере", polish_error: "HTTP 500" });
    seen = await look(ui);
    assert.deepEqual([seen.label, seen.labelHint, seen.polish, seen.pressed],
      ["Текст в буфере — нет расширения XTest", true, false, "false"]);

    // A started without polish keeps the toggle; without file_button the
    // file button is allowed; file_button false hides it.
    await ui.fire("dictation", { stage: "started", file_button: false });
    seen = await look(ui);
    assert.deepEqual([seen.polish, seen.file, seen.labelHint], [false, false, false]);
    await ui.fire("dictation", { stage: "started" });
    assert.equal((await look(ui)).file, true);
    await ui.fire("dictation", { stage: "done", polish_error: "HTTP 500" });
    seen = await look(ui);
    assert.deepEqual([seen.label, seen.labelHint], ["Полировка недоступна — без обработки", true]);

    await ui.fire("dictation", { stage: "started", polish: true });
    await ui.fire("dictation", { stage: "recognizing" });
    await ui.fire("dictation", { stage: "error", error: "пустая запись" });
    seen = await look(ui);
    assert.deepEqual([seen.label, seen.labelHint, seen.polish], ["Распознавание…", false, false]);

    // "polishing" straight after listening (streaming) changes only the text.
    await ui.fire("dictation", { stage: "started" });
    await ui.fire("dictation", { stage: "polishing" });
    seen = await look(ui);
    assert.deepEqual([seen.label, seen.state, seen.dot], ["Полировка…", "listening", true]);
    assert.deepEqual(pageErrors(ui), []);
  } finally {
    await ui.close();
  }
});

test("a late start time does not overwrite the next stage; no start time shows no time", async () => {
  const late = pending();
  const ui = await openPill({ answers: { cmd_recording_started_at: late } });
  try {
    await ui.fire("dictation", { stage: "started" });
    await ui.waitForCall("cmd_recording_started_at");
    await ui.fire("dictation", { stage: "recognizing" });
    late.resolve(Date.now() - 5000);
    await ui.page.waitForTimeout(700);
    assert.equal((await look(ui)).label, "Распознавание…");

    ui.answer("cmd_recording_started_at", null);
    await ui.fire("dictation", { stage: "started" });
    await ui.waitForCall("cmd_recording_started_at", 2);
    await ui.page.waitForTimeout(700);
    assert.equal((await look(ui)).label, LISTENING);
  } finally {
    await ui.close();
  }
});

test("shown while a recording runs whose start was lost: listening with the right time", async () => {
  const ui = await openPill({
    answers: { cmd_recording_state: true, cmd_recording_started_at: () => Date.now() - 61000 },
  });
  try {
    const label = await labelBecomes(ui, () =>
      document.querySelector('[data-role="label"]').textContent.startsWith("Слушаю… 1:0"));
    assert.match(label, /^Слушаю… 1:0[12]$/);
    assert.equal((await look(ui)).state, "listening");
  } finally {
    await ui.close();
  }
});

test("shown for a dictation whose start was lost after a file job: the dictation wins, in either order", async () => {
  const ui = await openPill({ answers: { cmd_recording_started_at: () => Date.now() - 5000 } });
  try {
    for (const jobFirst of [false, true]) {
      await ui.fire("file-transcribe", { stage: "decoding", name: "a.mp3" });
      await ui.fire("file-transcribe", { stage: "done" });
      const recording = pending(), job = pending();
      ui.answer("cmd_recording_state", recording);
      ui.answer("cmd_transcribe_state", job);
      await ui.page.evaluate(() => resync());
      await ui.waitForCall("cmd_transcribe_state", jobFirst ? 3 : 2);
      const answers = [() => recording.resolve(true), () => job.resolve(null)];
      if (jobFirst) answers.reverse();
      for (const answer of answers) {
        answer();
        await ui.page.waitForTimeout(150);
      }
      await ui.page.waitForTimeout(600);
      const seen = await look(ui);
      assert.match(seen.label, /^Слушаю… 0:0[4-7]$/, `job answered first: ${jobFirst}`);
      assert.deepEqual([seen.state, seen.dot, seen.fileMode], ["listening", true, false]);
    }
  } finally {
    await ui.close();
  }
});

test("a state answer older than the last event is dropped", async () => {
  const ui = await openPill({ answers: { cmd_recording_started_at: () => Date.now() - 3000 } });
  try {
    // A segment recognised while recording changes nothing, so the answer
    // still counts: this is how a lost "started" is made good.
    const early = pending();
    ui.answer("cmd_recording_state", early);
    await ui.page.evaluate(() => resync());
    await ui.fire("dictation", { stage: "chunk" });
    early.resolve(true);
    await ui.page.waitForFunction(() => document.getElementById("pd-root").dataset.state === "listening");

    await ui.fire("dictation", { stage: "started" });
    const recording = pending();
    ui.answer("cmd_recording_state", recording);
    await ui.page.evaluate(() => resync());
    await ui.fire("dictation", { stage: "recognizing" });
    recording.resolve(true);
    await ui.page.waitForTimeout(300);
    let seen = await look(ui);
    assert.deepEqual([seen.label, seen.state, seen.dot], ["Распознавание…", "busy", false]);

    const job = pending();
    ui.answer("cmd_recording_state", false);
    ui.answer("cmd_transcribe_state", job);
    await ui.page.evaluate(() => resync());
    await ui.fire("file-transcribe", { stage: "decoding", name: "a.mp3" });
    job.resolve(null);
    await ui.page.waitForTimeout(300);
    seen = await look(ui);
    assert.deepEqual([seen.label, seen.state, seen.fileMode], ["Чтение файла… a.mp3", "busy", true]);
  } finally {
    await ui.close();
  }
});

test("loaded during a file job: a stage event without the name leaves the state's answer the name", async () => {
  // The stage and progress events carry no name; the state's answer,
  // asked before they came, is the only one that does.
  const job = pending();
  const ui = await openPill({ answers: { cmd_transcribe_state: job } });
  try {
    await ui.waitForCall("cmd_transcribe_state");
    await ui.fire("file-transcribe", { stage: "transcribing", progress: 42 });
    assert.equal((await look(ui)).label, "Расшифровка файла… 42%");
    job.resolve({ stage: "transcribing", name: "lecture.mp3", progress: 41 });
    await ui.waitForAnswer("cmd_transcribe_state");
    let seen = await look(ui);
    assert.deepEqual([seen.label, seen.state, seen.fileMode], ["Расшифровка lecture.mp3… 42%", "busy", true]);
    await ui.fire("file-transcribe", { stage: "transcribing", progress: 43 });
    assert.equal((await look(ui)).label, "Расшифровка lecture.mp3… 43%");

    // The same after "polishing", which carries only its stage: the answer
    // names the file for the end that follows.
    const again = pending();
    ui.answer("cmd_transcribe_state", again);
    await ui.page.evaluate(() => resync());
    await ui.waitForCall("cmd_transcribe_state", 2);
    await ui.fire("file-transcribe", { stage: "polishing" });
    again.resolve({ stage: "transcribing", name: "talk.m4a", progress: 100 });
    await ui.waitForAnswer("cmd_transcribe_state", 2);
    seen = await look(ui);
    assert.deepEqual([seen.label, seen.fileMode], ["Полировка…", true]);
    assert.equal(await ui.page.evaluate(() => fileJob.name), "talk.m4a");
    assert.deepEqual(pageErrors(ui), []);
  } finally {
    await ui.close();
  }
});

test("re-synchronised in the pause after a file job's end: the end stays, never the last working stage", async () => {
  // The back end answers the job's end until it clears the job.
  const cases = [
    [{ stage: "done", paste_note: "текст в буфере — нет расширения XTest" },
      { label: "текст в буфере — нет расширения XTest", hint: true, fileMode: true, state: "busy" }],
    [{ stage: "done", saved_to: "/home/u/lecture.txt" },
      { label: "Готово — текст в буфере; сохранено: lecture.txt", hint: false, fileMode: true, state: "busy" }],
    [{ stage: "error", error: "Распознавание: сбой" },
      { label: "Распознавание: сбой", hint: true, fileMode: true, state: "busy" }],
    [{ stage: "cancelled" }, { label: LISTENING, hint: false, fileMode: false, state: "idle" }],
  ];
  const ui = await openPill();
  try {
    for (const [end, want] of cases) {
      ui.answer("cmd_transcribe_state", null);
      await ui.fire("file-transcribe", { stage: "decoding", name: "lecture.mp3" });
      await ui.fire("file-transcribe", { stage: "transcribing", progress: 80 });
      await ui.fire("file-transcribe", end);
      ui.answer("cmd_transcribe_state", { stage: end.stage, name: "lecture.mp3", progress: 80, ...end });
      const asked = (await ui.callsOf("cmd_transcribe_state")).length;
      await ui.page.evaluate(() => resync());
      await ui.waitForAnswer("cmd_transcribe_state", asked + 1);
      const seen = await look(ui);
      assert.deepEqual({ label: seen.label, hint: seen.labelHint, fileMode: seen.fileMode, state: seen.state }, want,
        end.stage);
    }
    // A pill loaded in the pause shows the end as well.
    const fresh = await openPill({ answers: { cmd_transcribe_state: { stage: "error", name: "a.mp3", progress: null,
      error: "В файле нет аудиодорожки" } } });
    try {
      await fresh.waitForAnswer("cmd_transcribe_state");
      const seen = await look(fresh);
      assert.deepEqual([seen.label, seen.labelHint, seen.fileMode], ["В файле нет аудиодорожки", true, true]);
    } finally {
      await fresh.close();
    }
    assert.deepEqual(pageErrors(ui), []);
  } finally {
    await ui.close();
  }
});

test("shown after a dictation was cancelled unseen: no recording ends the listening display", async () => {
  // A cancel sends no event: the back end hides the pill.
  const ui = await openPill({ answers: { cmd_recording_started_at: () => Date.now() - 5000 } });
  try {
    await ui.fire("dictation", { stage: "started" });
    await labelBecomes(ui, () => /^Слушаю… 0:0\d$/.test(document.querySelector('[data-role="label"]').textContent));
    const asked = (await ui.callsOf("cmd_recording_state")).length;
    await ui.page.evaluate(() => resync());
    await ui.waitForAnswer("cmd_recording_state", asked + 1);
    const seen = await look(ui);
    assert.deepEqual([seen.label, seen.state, seen.dot], [LISTENING, "idle", false]);
    assert.equal(await ui.page.evaluate(() => timer.handle), null);

    // A dictation being finished keeps its display.
    await ui.fire("dictation", { stage: "started" });
    await ui.fire("dictation", { stage: "recognizing" });
    await ui.page.evaluate(() => resync());
    await ui.waitForAnswer("cmd_recording_state", asked + 2);
    assert.deepEqual([(await look(ui)).label, (await look(ui)).state], ["Распознавание…", "busy"]);
  } finally {
    await ui.close();
  }
});

test("the waveform draws the levels; levels after recognising are ignored", async () => {
  for (const theme of ["light", "dark"]) {
    const ui = await openPill({ storage: { talvane_theme: theme } });
    try {
      await ui.fire("dictation", { stage: "started", file_button: false });
      await nextFrames(ui);
      const quiet = await inkedPixels(ui);
      assert.ok(quiet > 0, "the floor is drawn");
      for (let i = 0; i < 30; i++) await ui.fire("rec-level", 0.9);
      await nextFrames(ui);
      const loud = await inkedPixels(ui);
      assert.ok(loud > quiet * 3, `${theme}: ${loud} inked pixels after speech, ${quiet} before`);

      // The bars take the theme's wave colour.
      const colour = await ui.page.evaluate(() => {
        const c = document.querySelector('[data-role="wave"]');
        const row = c.getContext("2d").getImageData(0, Math.floor(c.height / 2), c.width, 1).data;
        for (let i = 0; i < row.length; i += 4) if (row[i + 3] === 255) return [row[i], row[i + 1], row[i + 2]];
        return null;
      });
      assert.deepEqual(colour, theme === "dark" ? [0x6f, 0x9b, 0xff] : [0x0a, 0x6c, 0xff]);

      await ui.fire("dictation", { stage: "recognizing" });
      await nextFrames(ui);
      const cleared = await inkedPixels(ui);
      for (let i = 0; i < 30; i++) await ui.fire("rec-level", 0.9);
      await nextFrames(ui);
      assert.equal(await inkedPixels(ui), cleared);
      assert.ok(cleared < loud);
      assert.equal(await ui.page.evaluate(() => hist.length), 72);
    } finally {
      await ui.close();
    }
  }
});

test("cancel, polish and file buttons call their commands; presses start drags only on the pill", async () => {
  const toggles = [true, false];
  const ui = await openPill({ answers: { cmd_toggle_pill_polish: () => toggles.shift() } });
  try {
    await ui.fire("dictation", { stage: "started", polish: false });
    await ui.page.click("#polish");
    await ui.page.click("#polish");
    await ui.waitForCall("cmd_toggle_pill_polish", 2);
    await ui.page.waitForFunction(() => document.getElementById("polish").getAttribute("aria-pressed") === "false");
    assert.equal((await look(ui)).polish, false);
    ui.answer("cmd_toggle_pill_polish", true);
    await ui.page.click("#polish");
    await ui.page.waitForFunction(() => document.getElementById("polish").classList.contains("on"));
    assert.ok(await ui.page.evaluate(() => document.getElementById("polish").classList.contains("bounce")));
    await ui.page.click("#cancel");
    await ui.waitForCall("cmd_cancel_recording");
    assert.equal((await look(ui)).polish, false);
    await ui.page.click("#filebtn");
    await ui.waitForCall("cmd_pick_transcribe_file");

    // Presses: on the buttons, the transparent margin and with another
    // button: no drag; on the body (its corner included): a drag each.
    const box = await ui.page.evaluate(() => {
      const r = document.getElementById("pill").getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    });
    const press = async (x, y, button = "left") => {
      await ui.page.mouse.move(x, y);
      await ui.page.mouse.down({ button });
      await ui.page.mouse.up({ button });
    };
    for (const id of ["#cancel", "#polish", "#filebtn"]) {
      const r = await ui.page.locator(id).boundingBox();
      await press(r.x + r.width / 2, r.y + r.height / 2);
    }
    await press(5, 5);
    await press(box.left + 1, box.bottom + 4);
    await press(box.left + 60, box.top + 30, "right");
    assert.deepEqual(await ui.callsOf("cmd_start_pill_drag"), []);
    await press(box.left + 60, box.top + 30);
    await press(box.left, box.top);
    await press(box.right - 0.5, box.bottom - 0.5);
    assert.equal((await ui.waitForCall("cmd_start_pill_drag", 3)).length, 3);
    assert.deepEqual(pageErrors(ui), []);
  } finally {
    await ui.close();
  }
});

test("file mode: the stages, the kept file name, the progress bar, cancel and the end", async () => {
  const ui = await openPill({ answers: { cmd_toggle_pill_polish: true } });
  try {
    await ui.fire("dictation", { stage: "started", polish: true });
    await ui.fire("file-transcribe", { stage: "decoding", name: "lecture.mp3", duration_s: 62.5 });
    let seen = await look(ui);
    assert.deepEqual(seen, {
      label: "Чтение файла… lecture.mp3", state: "busy", labelHint: false, dotHint: false, dot: false,
      polish: true, pressed: "true", file: false, fileMode: true,
    });
    // The name comes only with "decoding": later stages keep it.
    await ui.fire("file-transcribe", { stage: "transcribing", duration_s: 62.5 });
    assert.equal((await look(ui)).label, "Расшифровка lecture.mp3…");
    await ui.fire("file-transcribe", { stage: "transcribing", progress: 42.5 });
    assert.equal((await look(ui)).label, "Расшифровка lecture.mp3… 43%");

    // The canvas is a progress bar: filled from the left up to 43 %.
    await nextFrames(ui);
    const bar = await ui.page.evaluate(() => {
      const c = document.querySelector('[data-role="wave"]');
      const row = c.getContext("2d").getImageData(0, Math.floor(c.height / 2), c.width, 1).data;
      const alpha = (x) => row[x * 4 + 3];
      return { visible: getComputedStyle(c).visibility, w: c.width, early: alpha(2), mid: alpha(Math.floor(c.width * 0.3)),
        late: alpha(Math.floor(c.width * 0.8)) };
    });
    assert.equal(bar.visible, "visible");
    assert.ok(bar.early > 200 && bar.mid > 200, JSON.stringify(bar));
    assert.ok(bar.late > 0 && bar.late < 100, `the track is faint: ${JSON.stringify(bar)}`);

    // Dictation events of a discarded recording are ignored; the cross
    // cancels the job, not a recording.
    await ui.fire("dictation", { stage: "done", paste_note: "x" });
    await ui.fire("dictation", { stage: "chunk" });
    assert.equal((await look(ui)).label, "Расшифровка lecture.mp3… 43%");
    await ui.page.click("#cancel");
    await ui.waitForCall("cmd_cancel_transcribe_file");
    assert.deepEqual(await ui.callsOf("cmd_cancel_recording"), []);
    assert.equal((await look(ui)).label, "Расшифровка lecture.mp3… 43%");
    await ui.page.click("#polish");
    await ui.waitForCall("cmd_toggle_pill_polish");

    await ui.fire("file-transcribe", { stage: "polishing" });
    assert.equal((await look(ui)).label, "Полировка…");
    await ui.fire("file-transcribe", { stage: "done", saved_to: "/home/u/lecture.txt", text_len: 120 });
    seen = await look(ui);
    assert.deepEqual([seen.label, seen.labelHint, seen.polish, seen.fileMode],
      ["Готово — текст в буфере; сохранено: lecture.txt", false, false, true]);

    await ui.fire("file-transcribe", { stage: "cancelled" });
    seen = await look(ui);
    assert.deepEqual([seen.label, seen.state, seen.fileMode, seen.file, seen.dot], [LISTENING, "idle", false, true, false]);

    // An error with and without a text; a note about the paste.
    for (const [payload, label] of [
      [{ stage: "error", error: "В файле нет аудиодорожки" }, "В файле нет аудиодорожки"],
      [{ stage: "error" }, "Ошибка расшифровки"],
      [{ stage: "done", paste_note: "текст в буфере — нет расширения XTest" }, "текст в буфере — нет расширения XTest"],
    ]) {
      await ui.fire("file-transcribe", { stage: "decoding", name: "b.wav" });
      await ui.fire("file-transcribe", payload);
      seen = await look(ui);
      assert.deepEqual([seen.label, seen.labelHint], [label, true]);
    }
    // "done" or "error" outside file mode changes no text, but ends polishing.
    await ui.fire("dictation", { stage: "started", polish: true });
    seen = await look(ui);
    assert.deepEqual([seen.fileMode, seen.state, seen.polish], [false, "listening", true]);
    await ui.fire("file-transcribe", { stage: "error", error: "занято" });
    seen = await look(ui);
    assert.deepEqual([seen.label, seen.polish], [LISTENING, false]);

    // A job found by the re-synchronisation (its events were lost while
    // hidden) enters file mode; no job any more leaves it.
    ui.answer("cmd_transcribe_state", { stage: "transcribing", name: "talk.m4a", progress: 10 });
    await ui.page.evaluate(() => resync());
    await ui.page.waitForFunction(() => document.getElementById("pd-root").classList.contains("file-mode"));
    assert.equal((await look(ui)).label, "Расшифровка talk.m4a… 10%");
    ui.answer("cmd_transcribe_state", null);
    await ui.page.evaluate(() => resync());
    await ui.page.waitForFunction(() => !document.getElementById("pd-root").classList.contains("file-mode"));
    assert.deepEqual([(await look(ui)).label, (await look(ui)).state], [LISTENING, "idle"]);
    assert.deepEqual(pageErrors(ui), []);
  } finally {
    await ui.close();
  }
});

test("the new-model dot: shown while a notice is pending and the pill is not idle", async () => {
  const ui = await openPill({ answers: { cmd_model_notice_status: { pending: { id: "base", version: 2 } } } });
  try {
    const dot = () => ui.page.evaluate(() => {
      const el = document.getElementById("model-notice-dot");
      const cancel = document.getElementById("cancel").getBoundingClientRect();
      return { shown: getComputedStyle(el).display === "block", title: el.getAttribute("title"),
        label: el.getAttribute("aria-label"), left: parseFloat(el.style.left), top: parseFloat(el.style.top),
        cancelRight: cancel.right, cancelTop: cancel.top, pointer: getComputedStyle(el).pointerEvents };
    });
    await ui.page.waitForFunction(() => getComputedStyle(document.getElementById("model-notice-dot")).display === "block");
    let d = await dot();
    assert.deepEqual([d.title, d.label, d.pointer], ["Доступна модель base v2", "Доступна модель base v2", "none"]);
    assert.equal(d.left, d.cancelRight - 3);
    assert.equal(d.top, Math.max(d.cancelTop - 6, 2));

    await ui.fire("model-notice-changed", { pending: null });
    d = await dot();
    assert.deepEqual([d.shown, d.title, d.label], [false, null, null]);

    // A notice pushed while the pill is idle waits for the next state.
    await ui.fire("file-transcribe", { stage: "decoding", name: "a.mp3" });
    await ui.fire("file-transcribe", { stage: "cancelled" });
    assert.equal((await look(ui)).state, "idle");
    await ui.fire("model-notice-changed", { id: " small ", version: "3" });
    assert.equal((await dot()).shown, false);
    await ui.fire("dictation", { stage: "started" });
    d = await dot();
    assert.deepEqual([d.shown, d.title], [true, "Доступна модель small v3"]);
    await ui.fire("model-notice-changed", { pending: { id: "small", version: "3b" } });
    assert.equal((await dot()).shown, false);
  } finally {
    await ui.close();
  }
});

test("the theme follows the shared setting and the system", async () => {
  const cases = [
    [{ talvane_theme: "dark" }, "light", true],
    [{ talvane_theme: "light" }, "dark", false],
    [{ talvane_theme: "auto" }, "dark", true],
    [null, "dark", true],
    [null, "light", false],
    [{ talvane_theme: "purple" }, "light", false],
  ];
  for (const [storage, colorScheme, dark] of cases) {
    const ui = await openPill({ storage, colorScheme });
    try {
      const got = await ui.page.evaluate(() => document.documentElement.hasAttribute("data-mode-dark"));
      assert.equal(got, dark, `${JSON.stringify(storage)} with a ${colorScheme} system`);
      if (storage && storage.talvane_theme === "dark") {
        // The settings window switches the theme while the pill is open.
        await ui.page.evaluate(() => {
          localStorage.setItem("talvane_theme", "light");
          window.dispatchEvent(new StorageEvent("storage", { key: "talvane_theme", newValue: "light" }));
        });
        assert.equal(await ui.page.evaluate(() => document.documentElement.hasAttribute("data-mode-dark")), false);
        await nextFrames(ui);
        assert.equal(await ui.page.evaluate(() => waveColor), "#0a6cff");
      }
    } finally {
      await ui.close();
    }
  }
});
