// The Appearance tab's rules: which choice a list marks, the data-skin
// value, a row's details line and a skin's preview swatches.
import assert from "node:assert/strict";
import { test } from "node:test";
import { loadScript } from "../load_script.mjs";

const h = loadScript("appearance_helpers.js");
const plain = (value) => JSON.parse(JSON.stringify(value));

test("the stored theme, and the id a list marks for a stored choice", () => {
  for (const [stored, want] of [["dark", "dark"], ["light", "light"], ["auto", "auto"], [null, "auto"], ["Dark", "auto"], ["", "auto"]])
    assert.equal(h.themeChoice(stored), want, String(stored));
  const listed = ["default", "ocean", "sunset"];
  const cases = [
    // stored value of the settings, what the list marks
    [null, "default"],
    [undefined, "default"],
    ["", "default"],
    ["default", "default"],
    ["ocean", "ocean"],
    ["gone", "default"],       // a stored id the list lacks shows the standard skin
    ["Ocean", "default"],      // ids compare exactly
  ];
  for (const [stored, want] of cases)
    assert.equal(h.markedId(h.pendingFromConfig(stored), listed), want, String(stored));
  assert.equal(h.markedId("ocean", []), "default");
  assert.equal(h.markedId("ocean", undefined), "default");
});

test("data-skin is set for a real skin id only", () => {
  for (const [id, want] of [["ocean", "ocean"], ["default", null], ["", null], [null, null], [undefined, null]])
    assert.equal(h.skinAttrFor(id), want, String(id));
});

test("a row's details: author and version, each left out when empty", () => {
  const cases = [
    [{ author: "X", version: "1.0" }, "X · v1.0"],
    [{ author: "Talvane", version: "" }, "Talvane"],
    [{ author: "  ", version: "2" }, "v2"],
    [{}, ""],
    [null, ""],
  ];
  for (const [entry, want] of cases) assert.equal(h.rowMetaText(entry), want, JSON.stringify(entry));
});

test("preview swatches: light then dark, a missing colour from the standard palette", () => {
  assert.deepEqual(plain(h.previewSwatches({ light: { bg: "#EAF4F6", card: "#fff", accent: "#0E8A9E" },
    dark: { bg: "#0B1A22", accent: "" } })), [
    { theme: "light", bg: "#EAF4F6", accent: "#0E8A9E" },
    { theme: "dark", bg: "#0B1A22", accent: "#3d8bff" },
  ]);
  assert.deepEqual(plain(h.previewSwatches(undefined)), [
    { theme: "light", bg: "#f5f5f7", accent: "#0a6cff" },
    { theme: "dark", bg: "#1e1e20", accent: "#3d8bff" },
  ]);
});
