// The pending publisher message as the settings page shows it.
import assert from "node:assert/strict";
import { test } from "node:test";
import { loadScript } from "../load_script.mjs";

// Objects made inside the script's own context, as plain data.
const plain = (value) => JSON.parse(JSON.stringify(value));

const h = loadScript("message_view_helpers.js");

test("normalizeMessageSnapshot keeps only a displayable pending message", () => {
  const msg = (o) => ({ pending: { id: "welcome", title: "Привет", body: "Текст", priority: 2, cta: null, ...o } });
  const cases = [
    ["a whole message", msg(), { id: "welcome", title: "Привет", body: "Текст", cta: null }],
    ["id trimmed", msg({ id: "  welcome \n" }), { id: "welcome", title: "Привет", body: "Текст", cta: null }],
    ["title and body kept as they are", msg({ title: " <b>Т</b> ", body: "a\nb" }),
      { id: "welcome", title: " <b>Т</b> ", body: "a\nb", cta: null }],
    ["body not a text", msg({ body: 5 }), { id: "welcome", title: "Привет", body: "", cta: null }],
    ["body missing", msg({ body: undefined }), { id: "welcome", title: "Привет", body: "", cta: null }],
    ["allowed call to action", msg({ cta: { kind: " open_appearance " } }),
      { id: "welcome", title: "Привет", body: "Текст", cta: { kind: "open_appearance" } }],
    ["unknown call to action", msg({ cta: { kind: "open_url" } }), { id: "welcome", title: "Привет", body: "Текст", cta: null }],
    ["blank id", msg({ id: "   " }), null],
    ["id not a text", msg({ id: 7 }), null],
    ["empty title", msg({ title: "" }), null],
    ["title not a text", msg({ title: ["Привет"] }), null],
    ["pending null", { pending: null }, null],
    ["pending an array", { pending: [] }, null],
    ["no pending member", { id: "welcome", title: "Привет" }, null],
    ["no snapshot", null, null],
    ["a text", "welcome", null],
  ];
  for (const [name, snap, expected] of cases) assert.deepEqual(plain(h.normalizeMessageSnapshot(snap)), expected, name);
});

test("only the allowed calls to action count, and each opens its tab", () => {
  const cases = [
    [{ kind: "open_updates" }, { kind: "open_updates" }, "update"],
    [{ kind: "open_appearance" }, { kind: "open_appearance" }, "appearance"],
    [{ kind: "\topen_updates " }, { kind: "open_updates" }, "update"],
    [{ kind: "OPEN_UPDATES" }, null, null],
    [{ kind: "open_url", url: "https://x.test" }, null, null],
    // Names every object has must not pass as kinds.
    [{ kind: "constructor" }, null, null],
    [{ kind: "__proto__" }, null, null],
    [{ kind: "toString" }, null, null],
    [{ kind: 1 }, null, null],
    [{}, null, null],
    [[], null, null],
    ["open_updates", null, null],
    [null, null, null],
  ];
  for (const [cta, normalized, tab] of cases) {
    assert.deepEqual(plain(h.messageCtaNormalized(cta)), normalized, JSON.stringify(cta));
    assert.equal(h.messageCtaTab(cta), tab, JSON.stringify(cta));
  }
});

test("messageButtons: seen and defer with any message, open only with a call to action", () => {
  assert.deepEqual(plain(h.messageButtons(null)), { open: false, seen: false, defer: false });
  assert.deepEqual(plain(h.messageButtons({ id: "a", title: "t", body: "", cta: null })), { open: false, seen: true, defer: true });
  assert.deepEqual(plain(h.messageButtons({ id: "a", title: "t", body: "", cta: { kind: "open_updates" } })),
    { open: true, seen: true, defer: true });
});
