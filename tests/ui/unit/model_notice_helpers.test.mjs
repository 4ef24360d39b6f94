// Model notices as the pages show them.
import assert from "node:assert/strict";
import { test } from "node:test";
import { loadScript } from "../load_script.mjs";

// Objects made inside the script's own context, as plain data.
const plain = (value) => JSON.parse(JSON.stringify(value));

const h = loadScript("model_notice_helpers.js");

test("normalizeModelNotice trims the id and reads the version as a number", () => {
  const cases = [
    [{ id: "  base ", version: "2" }, { id: "base", version: 2 }],
    [{ id: "large-v3", version: 7 }, { id: "large-v3", version: 7 }],
    [{ id: "base", version: " 3 " }, { id: "base", version: 3 }],
    [{ id: "base", version: "2a" }, null],
    [{ id: "base", version: "" }, null],
    [{ id: "base", version: null }, null],
    [{ id: "base" }, null],
    [{ id: "base", version: Infinity }, null],
    [{ id: "   ", version: 1 }, null],
    [{ id: 5, version: 1 }, null],
    [{ version: 1 }, null],
    [null, null],
    [undefined, null],
    ["base", null],
  ];
  for (const [notice, expected] of cases)
    assert.deepEqual(plain(h.normalizeModelNotice(notice)), expected, JSON.stringify(notice));
});

test("title and indicator follow the normalised notice", () => {
  assert.equal(h.modelNoticeTitle({ id: "base", version: 2 }), "Доступна модель base v2");
  assert.equal(h.modelNoticeTitle({ id: " small ", version: "10" }), "Доступна модель small v10");
  assert.equal(h.modelNoticeTitle({ id: "", version: 2 }), "");
  assert.equal(h.modelNoticeTitle(null), "");
  assert.equal(h.modelNoticeIndicator({ id: "base", version: 2 }), true);
  assert.equal(h.modelNoticeIndicator({ id: "base", version: "x" }), false);
});

test("the settings page reloads its list only when the new card is not shown", () => {
  assert.deepEqual(plain(h.modelNoticeGoPlan(true)), { refresh: false });
  assert.deepEqual(plain(h.modelNoticeGoPlan(false)), { refresh: true });
});
