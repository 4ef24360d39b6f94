// Designs and skins in the recording pill (Chromium, stub bridge): a design
// package mounted, scaled and centred, its hooks called, the host's polish
// button shown only for a design without one, the state kept over a design
// change, and the skin and design pulled again when the pill is shown.
import assert from "node:assert/strict";
import { test } from "node:test";
import { openPage, reject } from "../harness.mjs";

const PILL = { width: 400, height: 96 };

// A small design without a polish button. Its script keeps what it was
// given in window.__hooks (new with each mount) and counts its init calls
// in window.__inits.
const bar = {
  id: "bar", w: 1672, h: 340,
  markup: '<div class="pd-root bar"><span class="b-dot" data-role="indicator"></span>' +
    '<span class="b-label" data-role="label">Слушаю…</span><span class="b-time" data-role="time"></span>' +
    '<canvas class="b-wave" data-role="wave" width="10" height="10"></canvas>' +
    '<span class="b-cancel" data-role="cancel">×</span></div>',
  css: ".pd-root.bar { position: absolute; left: 0; right: 0; background: rgb(40, 40, 40); }" +
    " .bar > * { position: absolute; top: calc(var(--u) * 100); }" +
    " .b-label { left: calc(var(--u) * 40); } .b-time { left: calc(var(--u) * 700); }" +
    " .b-wave { left: calc(var(--u) * 900); width: calc(var(--u) * 400); height: calc(var(--u) * 200); top: calc(var(--u) * 70); }" +
    " .b-cancel { left: calc(var(--u) * 1500); width: calc(var(--u) * 140); height: calc(var(--u) * 140); }",
  js: `(function () {
    var log = window.__hooks = { init: [], draws: 0, frames: 0, lastDraw: null, lastFrame: null };
    return {
      init: function (host) { log.init.push(host.root.id); window.__inits = (window.__inits || 0) + 1; },
      drawWave: function (g, f) {
        log.draws++;
        log.lastDraw = { w: f.w, h: f.h, n: f.hist.length, level: f.level, running: f.running, live: f.hist === hist,
          mid: f.mid, amp: f.amp };
        g.fillStyle = "rgb(255, 0, 0)";
        g.fillRect(0, 0, f.w, f.h);
        if (window.__throwInHooks) throw new Error("drawWave");
      },
      onFrame: function (f) {
        log.frames++;
        log.lastFrame = { running: f.running, root: f.root.id, fl: f.fl >= 0 && f.fl <= 1, t: typeof f.t };
        if (window.__throwInHooks) throw new Error("onFrame");
      }
    };
  })()`,
};
const withPolish = { ...bar, id: "bar-polish",
  markup: bar.markup.replace("</div>", '<button class="b-polish" data-role="polish">✦</button></div>') };
const standard = { id: "default", markup: "", css: "", js: "", w: 0, h: 0 };

async function openPill(answers = {}) {
  const ui = await openPage("recording.html", { viewport: PILL, answers: {
    cmd_recording_state: false, cmd_recording_started_at: null, cmd_transcribe_state: null,
    cmd_model_notice_status: { pending: null }, cmd_active_skin: { id: "default", css: "" },
    cmd_active_pill_design: standard, ...answers } });
  await ui.page.waitForFunction(() => window.__talvaneStub.listeners("pill-design-changed") > 0);
  return ui;
}

const nextFrames = (ui) => ui.page.evaluate(() => new Promise((done) =>
  requestAnimationFrame(() => requestAnimationFrame(done))));

// The page as a design sees it.
const host = (ui) => ui.page.evaluate(() => {
  const root = document.getElementById("pd-root");
  const role = (name) => root.querySelector(`[data-role="${name}"]`);
  const box = root.querySelector(".pd-root");
  const overlay = document.getElementById("pill-polish-fallback");
  const rect = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, height: r.height }; };
  return {
    id: lastPillId, kind: design.kind, base: !!root.querySelector("#pill"),
    position: root.style.position, inset: root.style.inset,
    unit: root.style.getPropertyValue("--u"),
    top: box ? box.style.top : null, height: box ? box.style.height : null,
    style: document.getElementById("pd-style") ? document.getElementById("pd-style").textContent : null,
    label: role("label") ? role("label").textContent : null,
    time: role("time") ? role("time").textContent : null,
    hint: role("label") ? role("label").classList.contains("hint") : null,
    dot: role("indicator") ? getComputedStyle(role("indicator")).display : null,
    overlay: overlay ? getComputedStyle(overlay).display : null,
    overlayRect: overlay && getComputedStyle(overlay).display !== "none" ? rect(overlay) : null,
    cancelRect: role("cancel") ? rect(role("cancel")) : null,
    object: typeof window.__pillDesign, inits: window.__inits || 0,
    hooks: window.__hooks ? JSON.parse(JSON.stringify(window.__hooks)) : null,
  };
});

const showAgain = (ui) => ui.page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));

function redPixels(ui) {
  return ui.page.evaluate(() => {
    const c = document.querySelector('[data-role="wave"]');
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i] > 200 && d[i + 1] < 50 && d[i + 2] < 50 && d[i + 3] > 200) n++;
    return n;
  });
}

test("a package is mounted, scaled and centred, its hooks are called, and the host adds the polish button it lacks", async () => {
  const ui = await openPill({ cmd_active_pill_design: bar, cmd_recording_started_at: () => Date.now() - 5000,
    cmd_toggle_pill_polish: true });
  try {
    await ui.page.waitForFunction(() => lastPillId === "bar");
    await nextFrames(ui);
    let h = await host(ui);
    assert.deepEqual([h.kind, h.base, h.position, h.inset, h.style, h.object], ["package", false, "fixed", "0px", bar.css, "object"]);
    assert.ok(Math.abs(parseFloat(h.unit) - 400 / 1672) < 1e-6 && h.unit.endsWith("px"), h.unit);
    assert.deepEqual([parseFloat(h.top).toFixed(1), parseFloat(h.height).toFixed(1)], ["7.3", "81.3"]);
    assert.deepEqual(h.hooks.init, ["pd-root"]);
    const canvas = await ui.page.evaluate(() => { const c = waveEl(); return [c.clientWidth, c.clientHeight]; });
    assert.deepEqual([h.hooks.lastDraw.w, h.hooks.lastDraw.h], canvas, "the bitmap is fitted before drawWave");
    assert.deepEqual({ ...h.hooks.lastDraw, w: 0, h: 0, mid: 0, amp: 0 },
      { w: 0, h: 0, n: 72, level: 0.04, running: true, live: true, mid: 0, amp: 0 });
    assert.equal(h.hooks.lastDraw.mid, canvas[1] / 2);
    assert.ok(h.hooks.frames > 0 && h.hooks.lastFrame.root === "pd-root" && h.hooks.lastFrame.fl, JSON.stringify(h.hooks));
    assert.ok(await redPixels(ui) > 0, "what drawWave drew is on the canvas");
    assert.equal(h.overlay, "flex", "the page starts as listening");

    await ui.fire("dictation", { stage: "started", polish: false });
    await ui.page.waitForFunction(() => document.querySelector('[data-role="time"]').textContent !== "");
    for (const v of [0.3, 0.7]) await ui.fire("rec-level", v);
    await nextFrames(ui);
    h = await host(ui);
    assert.equal(h.label, "Слушаю…");
    assert.match(h.time, /^0:0[5-7]$/, "the time alone, in its own element");
    assert.equal(h.hooks.lastDraw.level, 0.7);
    assert.equal(h.hooks.lastFrame.running, true);
    // The overlay sits left of the cancel element, centred on it.
    assert.ok(Math.abs(h.overlayRect.right - (h.cancelRect.left - 6)) < 1, JSON.stringify(h));
    assert.ok(Math.abs(h.overlayRect.top + h.overlayRect.height / 2 - (h.cancelRect.top + h.cancelRect.height / 2)) < 1);
    await ui.page.click("#pill-polish-fallback");
    await ui.page.waitForFunction(() => document.getElementById("pill-polish-fallback").classList.contains("on"));

    await ui.fire("dictation", { stage: "recognizing" });
    await nextFrames(ui);
    h = await host(ui);
    assert.deepEqual([h.label, h.time, h.dot, h.hooks.lastDraw.running, h.hooks.lastFrame.running],
      ["Распознавание…", "", "none", false, false]);

    // In "idle" (after a file job) the overlay goes away; a design with its
    // own polish button and the base design never show it.
    await ui.fire("file-transcribe", { stage: "decoding", name: "a.mp3" });
    await ui.fire("file-transcribe", { stage: "cancelled" });
    assert.equal((await host(ui)).overlay, "none");
    await ui.fire("dictation", { stage: "started" });
    assert.equal((await host(ui)).overlay, "flex");
    for (const [answer, want] of [[withPolish, "none"], [standard, "none"], [bar, "flex"]]) {
      ui.answer("cmd_active_pill_design", answer);
      await ui.fire("pill-design-changed", { id: answer.id });
      await ui.page.waitForFunction((id) => lastPillId === id, answer.id);
      assert.equal((await host(ui)).overlay, want, answer.id);
    }
    assert.deepEqual(ui.errors(), []);
  } finally {
    await ui.close();
  }
});

test("a design change keeps what the pill shows; the same id mounts again; the base design returns as loaded", async () => {
  const ui = await openPill();
  try {
    await ui.fire("dictation", { stage: "started" });
    await ui.page.evaluate(() => { document.getElementById("pill").dataset.touched = "1"; });
    await ui.fire("rec-hint", "Микрофон молчит — запись без сигнала");
    ui.answer("cmd_active_pill_design", bar);
    await ui.fire("pill-design-changed", { id: "bar" });
    await ui.page.waitForFunction(() => lastPillId === "bar");
    let h = await host(ui);
    assert.deepEqual([h.label, h.hint, h.time], ["Микрофон молчит — запись без сигнала", true, ""]);

    await ui.fire("dictation", { stage: "recognizing" });
    // The same id may be a re-installed package: mounted again, init again.
    await ui.fire("pill-design-changed", { id: "bar" });
    await ui.page.waitForFunction(() => window.__inits === 2);
    h = await host(ui);
    assert.deepEqual([h.label, h.hint, h.dot, h.hooks.init], ["Распознавание…", false, "none", ["pd-root"]]);
    assert.equal(await ui.page.evaluate(() => document.querySelectorAll("#pd-style").length), 1);

    ui.answer("cmd_active_pill_design", standard);
    await ui.fire("pill-design-changed", { id: "default" });
    await ui.page.waitForFunction(() => lastPillId === "default");
    h = await host(ui);
    assert.deepEqual([h.kind, h.base, h.position, h.inset, h.unit, h.style, h.object, h.label, h.dot],
      ["built-in", true, "", "", "", null, "undefined", "Распознавание…", "none"]);
    // The markup as it was at load, not as it was when the package came.
    assert.equal(await ui.page.evaluate(() => document.getElementById("pill").dataset.touched), undefined);
    assert.deepEqual(ui.errors(), []);
  } finally {
    await ui.close();
  }
});

test("shown again, the pill pulls the skin and design it missed; an intact design is not rebuilt", async () => {
  const red = ':root[data-skin="ocean"] { --rec-wave: rgb(255, 0, 0); }';
  const ui = await openPill();
  try {
    await ui.fire("dictation", { stage: "started" });
    for (let i = 0; i < 20; i++) await ui.fire("rec-level", 0.9);
    await nextFrames(ui);
    assert.equal(await redPixels(ui), 0);
    // Events sent while the pill was hidden never came.
    ui.answer("cmd_active_skin", { id: "ocean", css: red });
    await showAgain(ui);
    await ui.page.waitForFunction(() => document.documentElement.getAttribute("data-skin") === "ocean");
    await nextFrames(ui);
    assert.ok(await redPixels(ui) > 0, "the waveform takes the skin's colour at once");
    assert.equal(await ui.page.evaluate(() => document.querySelectorAll("#kskin").length), 1);

    ui.answer("cmd_active_pill_design", bar);
    await showAgain(ui);
    await ui.page.waitForFunction(() => lastPillId === "bar");
    await showAgain(ui);
    await ui.waitForCall("cmd_active_pill_design", 4);
    await nextFrames(ui);
    assert.equal((await host(ui)).inits, 1, "the same id with intact markup is kept");

    // Failed answers keep what is shown.
    ui.answer("cmd_active_skin", reject("x"));
    ui.answer("cmd_active_pill_design", reject("x"));
    await showAgain(ui);
    await ui.waitForCall("cmd_active_pill_design", 5);
    assert.equal((await host(ui)).id, "bar");
    assert.equal(await ui.page.evaluate(() => document.documentElement.getAttribute("data-skin")), "ocean");

    // Base markup that lost its label is restored.
    ui.answer("cmd_active_pill_design", standard);
    await showAgain(ui);
    await ui.page.waitForFunction(() => lastPillId === "default");
    await ui.page.evaluate(() => document.querySelector('#pd-root [data-role="label"]').remove());
    await showAgain(ui);
    await ui.page.waitForFunction(() => document.querySelector('#pd-root [data-role="label"]') !== null);

    // skin-changed: the standard skin removes both; a skin without a style sheet only marks the root.
    const skin = () => ui.page.evaluate(() => [document.querySelectorAll("#kskin").length,
      document.documentElement.getAttribute("data-skin")]);
    for (const [payload, want] of [[{ id: "default", css: "" }, [0, null]], [{ id: "plain" }, [0, "plain"]],
      [{ id: "ocean", css: red }, [1, "ocean"]], [{}, [0, null]]]) {
      await ui.fire("skin-changed", payload);
      assert.deepEqual(await skin(), want, JSON.stringify(payload));
    }
    assert.deepEqual(ui.errors(), []);
  } finally {
    await ui.close();
  }
});

test("failing design scripts: no object, a cleared canvas; hooks that throw are called again next frame", async () => {
  const broken = { ...bar, id: "broken", js: "(function () { throw new Error('при загрузке'); })()" };
  const ui = await openPill({ cmd_active_pill_design: broken });
  try {
    await ui.page.waitForFunction(() => lastPillId === "broken");
    await ui.page.evaluate(() => { const c = waveEl(); const g = c.getContext("2d"); g.fillStyle = "red"; g.fillRect(0, 0, c.width, c.height); });
    await nextFrames(ui);
    const h = await host(ui);
    assert.deepEqual([h.object, h.style, h.label, h.hooks], ["undefined", bar.css, "Слушаю…", null]);
    assert.equal(await redPixels(ui), 0, "the canvas is cleared every frame");

    ui.answer("cmd_active_pill_design", bar);
    await ui.page.evaluate(() => { window.__throwInHooks = true; });
    await ui.fire("pill-design-changed", { id: "bar" });
    await ui.page.waitForFunction(() => window.__hooks && window.__hooks.draws > 3 && window.__hooks.frames > 3);
    assert.deepEqual(ui.errors(), []);
  } finally {
    await ui.close();
  }
});

test("a resize rescales the design at once; its vertical place waits for the next mount; sizes of 0", async () => {
  const ui = await openPill({ cmd_active_pill_design: bar });
  try {
    await ui.page.waitForFunction(() => lastPillId === "bar");
    await ui.page.setViewportSize({ width: 800, height: 96 });
    await ui.page.waitForFunction(() => Math.abs(parseFloat(document.getElementById("pd-root").style.getPropertyValue("--u")) - 800 / 1672) < 1e-6);
    let h = await host(ui);
    assert.deepEqual([parseFloat(h.top).toFixed(1), parseFloat(h.height).toFixed(1)], ["7.3", "81.3"]);
    const cases = [
      // natural size, --u set, placed
      [{ w: 0, h: 340 }, false, false],
      [{ w: 1672, h: 0 }, true, false],
      [{ w: 1672, h: 340 }, true, true],
    ];
    for (const [size, unit, placed] of cases) {
      ui.answer("cmd_active_pill_design", { ...bar, id: `bar-${size.w}-${size.h}`, ...size });
      await ui.fire("pill-design-changed", {});
      await ui.page.waitForFunction((id) => lastPillId === id, `bar-${size.w}-${size.h}`);
      h = await host(ui);
      assert.equal(h.unit !== "", unit, JSON.stringify(size));
      assert.equal(h.top !== "", placed, JSON.stringify(size));
    }
    assert.equal(parseFloat(h.height).toFixed(1), (340 * 800 / 1672).toFixed(1));
  } finally {
    await ui.close();
  }
});
