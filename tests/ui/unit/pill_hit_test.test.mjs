// The pill's hit test: which pixels of a design's background image may
// start a window drag.
import assert from "node:assert/strict";
import { test } from "node:test";
import { loadScript } from "../load_script.mjs";

// Objects made inside the script's own context, as plain data.
const plain = (value) => JSON.parse(JSON.stringify(value));

const { PillHitTest } = loadScript("pill_hit_test.js");

// A w × h RGBA buffer whose alpha at (x, y) is alphas[y][x].
function buffer(alphas) {
  const h = alphas.length, w = alphas[0].length;
  const data = new Uint8ClampedArray(w * h * 4);
  alphas.forEach((row, y) => row.forEach((a, x) => { data[(y * w + x) * 4 + 3] = a; }));
  return { w, h, data };
}

test("alphaAt reads the alpha byte; outside and missing buffers give 0", () => {
  const buf = buffer([[10, 127, 128], [255, 1, 64]]);
  const cases = [
    [buf, 1, 0, 127],
    [buf, 2, 0, 128],
    [buf, 0, 1, 255],
    [buf, 2.9, 1.99, 64],    // coordinates are truncated
    [buf, -0.5, 0, 10],      // truncates to 0: inside
    [buf, -1, 0, 0],
    [buf, 3, 0, 0],
    [buf, 0, 2, 0],
    [buf, NaN, 0, 0],
    [null, 0, 0, 0],
    [{ w: 3, h: 2 }, 0, 0, 0],
    [{ w: 0, h: 2, data: buf.data }, 0, 0, 0],
    [{ w: 3, h: -1, data: buf.data }, 0, 0, 0],
  ];
  for (const [b, x, y, expected] of cases)
    assert.equal(PillHitTest.alphaAt(b, x, y), expected, `(${x}, ${y})`);
});

test("isDraggableAt: 127 refuses, 128 accepts; the threshold can be given", () => {
  const buf = buffer([[127, 128, 255, 0]]);
  assert.deepEqual([0, 1, 2, 3].map((x) => PillHitTest.isDraggableAt(buf, x, 0)), [false, true, true, false]);
  assert.deepEqual([0, 1, 2].map((x) => PillHitTest.isDraggableAt(buf, x, 0, 200)), [false, false, true]);
  assert.equal(PillHitTest.isDraggableAt(null, 0, 0), false);
});

test("mapClientToImage scales into natural pixels; right and bottom edges are outside", () => {
  // 1400 × 284 natural pixels shown as 400 × 96 at (0, 10).
  const rect = { left: 0, top: 10, width: 400, height: 96 };
  const cases = [
    [0, 10, { x: 0, y: 0 }],
    [200, 58, { x: 700, y: 142 }],
    [399.99, 105.99, { x: 1399, y: 283 }],
    [400, 50, null],
    [100, 106, null],
    [-0.01, 50, null],
    [100, 9.99, null],
  ];
  for (const [x, y, expected] of cases)
    assert.deepEqual(plain(PillHitTest.mapClientToImage(x, y, rect, 1400, 284)), expected, `(${x}, ${y})`);
  assert.equal(PillHitTest.mapClientToImage(1, 1, null, 10, 10), null);
  assert.equal(PillHitTest.mapClientToImage(1, 1, { left: 0, top: 0, width: 0, height: 5 }, 10, 10), null);
  assert.equal(PillHitTest.mapClientToImage(1, 1, rect, 0, 10), null);
  assert.equal(PillHitTest.mapClientToImage(1, 1, rect, 10, undefined), null);
});

test("decodeAlpha refuses what it cannot read back", () => {
  const doc = {
    createElement: () => ({
      getContext: () => ({
        drawImage() {},
        getImageData: (x, y, w, h) => ({ data: new Uint8ClampedArray(w * h * 4).fill(200) }),
      }),
    }),
  };
  const img = { naturalWidth: 2, naturalHeight: 1 };
  const buf = PillHitTest.decodeAlpha(img, doc);
  assert.equal(buf.w, 2);
  assert.equal(buf.h, 1);
  assert.equal(PillHitTest.alphaAt(buf, 1, 0), 200);

  const tainted = { createElement: () => ({ getContext: () => ({ drawImage() {}, getImageData() { throw new Error("tainted"); } }) }) };
  const refusing = { createElement: () => ({ getContext: () => ({ drawImage() { throw new Error("broken"); } }) }) };
  const noContext = { createElement: () => ({ getContext: () => null }) };
  assert.equal(PillHitTest.decodeAlpha(img, tainted), null);
  assert.equal(PillHitTest.decodeAlpha(img, refusing), null);
  assert.equal(PillHitTest.decodeAlpha(img, noContext), null);
  assert.equal(PillHitTest.decodeAlpha({ naturalWidth: 0, naturalHeight: 5 }, doc), null);
  assert.equal(PillHitTest.decodeAlpha({}, doc), null);
  assert.equal(PillHitTest.decodeAlpha(img, null), null);
});
