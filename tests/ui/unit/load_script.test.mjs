// The loader of page helper scripts: globals, module.exports, injected
// globals, and a fresh context per load.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { loadScript } from "../load_script.mjs";

const fixture = (name) => path.join(path.dirname(fileURLToPath(import.meta.url)), "fixtures", name);

test("top-level functions and vars come back as globals", () => {
  const g = loadScript(fixture("sample_helpers.js"), { window: { label: "main" } });
  for (const [seconds, text] of [[0, "0:00"], [59.9, "0:59"], [61, "1:01"], [-5, "0:00"], [3600, "60:00"]]) {
    assert.equal(g.formatDuration(seconds), text);
  }
  assert.equal(g.SampleHelpers.label, "main");
});

test("module.exports is returned when the script sets it", () => {
  const m = loadScript(fixture("sample_module_helpers.js"));
  assert.deepEqual(Object.keys(m), ["double"]);
  assert.equal(m.double(21), 42);
});

test("each load gets a fresh context", () => {
  const a = loadScript(fixture("sample_helpers.js"), { window: { label: "a" } });
  a.formatDuration = null;
  const b = loadScript(fixture("sample_helpers.js"), { window: { label: "b" } });
  assert.equal(typeof b.formatDuration, "function");
  assert.equal(b.SampleHelpers.label, "b");
});

test("a missing script fails loudly", () => {
  assert.throws(() => loadScript("no_such_helpers.js"), /ENOENT/);
});
