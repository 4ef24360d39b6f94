// The pill's design rules: the design unit, the vertical placement of a
// package, when a re-synchronisation mounts the design again, the frame
// given to a design's script, and evaluating its script text.
import assert from "node:assert/strict";
import { test } from "node:test";
import { loadScript } from "../load_script.mjs";

const { PillDesignRules: r } = loadScript("pill_design_helpers.js");
const near = (a, b, eps = 0.05) => Math.abs(a - b) < eps;

test("design unit and placement of a package in the window", () => {
  // window width, height, package w, h -> --u in px, {top, height} or null
  const cases = [
    [400, 96, 1672, 340, 0.239, { top: 7.3, height: 81.3 }],
    [400, 96, 0, 340, null, null],        // no natural width: no unit, no placement
    [400, 96, 1672, 0, 0.239, null],      // no height: a unit but no placement
    [0, 96, 1672, 340, null, null],       // a window not laid out yet
    [400, 40, 1672, 340, 0.239, { top: 0, height: 81.3 }],  // taller than the window: pinned to the top
  ];
  for (const [cw, ch, w, hh, unit, place] of cases) {
    const label = `${cw}x${ch} ${w}x${hh}`;
    const u = r.unitPx(cw, w);
    if (unit === null) assert.equal(u, null, label); else assert.ok(near(u, unit, 0.001), `${label}: ${u}`);
    const p = r.placement(cw, ch, w, hh);
    if (place === null) assert.equal(p, null, label);
    else assert.ok(near(p.top, place.top) && near(p.height, place.height), `${label}: ${JSON.stringify(p)}`);
  }
});

test("a re-synchronisation mounts another id, or base markup that lost its label", () => {
  const cases = [
    // answer, applied, label present, mount
    ["lamp", "default", true, true],
    ["default", "lamp", true, true],
    ["lamp", "lamp", true, false],
    ["lamp", "lamp", false, false],      // a package without a label is the package's own business
    ["default", "default", true, false],
    ["default", "default", false, true], // damaged base markup is restored
  ];
  for (const [answer, last, label, want] of cases)
    assert.equal(r.needsApply(answer, last, label), want, `${answer} after ${last}, label ${label}`);
  for (const [value, want] of [["lamp", "lamp"], ["", "default"], [undefined, "default"], [null, "default"], [7, "default"]])
    assert.equal(r.idOf(value), want);
});

test("the frame a design draws from holds the live history", () => {
  const hist = Array(72).fill(0.04);
  hist[71] = 0.8;
  const f = r.frame(320, 180, hist, 0.25, true, 1234);
  assert.equal(f.hist, hist);
  assert.deepEqual([f.w, f.h, f.level, f.fl, f.mid, f.amp, f.running, f.t], [320, 180, 0.8, 0.25, 90, 87, true, 1234]);
  assert.equal(r.frame(10, 4, hist, 0, false, 0).amp, 1);  // never below one pixel
});

test("a package's script text gives its design object, or none", () => {
  const obj = r.designObject("  (function () { var n = 2; return { init: function () { return n; } }; })()");
  assert.equal(obj.init(), 2);
  assert.equal(typeof r.designObject("function () { return 1; }"), "function");
  for (const js of ["", undefined, "(", "(function () { throw new Error('x'); })()", "(42)", "(null)"])
    assert.equal(r.designObject(js), null, String(js));
});
