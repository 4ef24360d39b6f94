// The harness at work on the settings page: answers, rejections, pending
// answers, events and local storage, as page scripts see them.
import assert from "node:assert/strict";
import { test } from "node:test";
import { openPage, pending } from "../harness.mjs";

// The stub itself, seen from a page script: what page tests rely on.
test("the stub records calls in order, answers from the table and delivers events", async () => {
  const late = pending();
  const ui = await openPage("index.html", {
    storage: { talvane_theme: "dark" },
    colorScheme: "dark",
    answers: { cmd_sum: ({ a, b }) => a + b, cmd_late: late, cmd_fail: () => { throw new Error("сломано"); } },
  });
  try {
    const seen = await ui.page.evaluate(async () => {
      const bridge = window.__TALVANE__;
      const events = [];
      const unlisten = await bridge.listen("dictation", (e) => events.push(e));
      window.__events = events;
      window.__unlisten = unlisten;
      const outcome = (p) => p.then((v) => ["ok", v], (e) => ["error", e]);
      window.__late = bridge.invoke("cmd_late", { n: 1 });
      return {
        sum: await outcome(bridge.invoke("cmd_sum", { a: 2, b: 3 })),
        fail: await outcome(bridge.invoke("cmd_fail")),
        unknown: await outcome(bridge.invoke("cmd_unknown", {})),
        theme: localStorage.getItem("talvane_theme"),
        dark: matchMedia("(prefers-color-scheme: dark)").matches,
      };
    });
    assert.deepEqual(seen, {
      sum: ["ok", 5], fail: ["error", "сломано"], unknown: ["error", "команда cmd_unknown не найдена"],
      theme: "dark", dark: true,
    });
    const before = await ui.listeners("dictation");  // the page's own status-line listener included
    assert.ok(before >= 1);
    await ui.fire("dictation", { stage: "started" });
    assert.deepEqual(await ui.page.evaluate(() => window.__events),
                     [{ event: "dictation", payload: { stage: "started" } }]);
    late.resolve({ done: true });
    assert.deepEqual(await ui.page.evaluate(() => window.__late), { done: true });
    await ui.page.evaluate(() => window.__unlisten());
    assert.equal(await ui.listeners("dictation"), before - 1);
    const own = ["cmd_late", "cmd_sum", "cmd_fail", "cmd_unknown", "event.unlisten"];
    assert.deepEqual((await ui.calls()).map((c) => c.name).filter((n) => own.includes(n)), own);
    assert.deepEqual(await ui.callsOf("cmd_sum"), [{ a: 2, b: 3 }]);
  } finally {
    await ui.close();
  }
});

test("local storage given by the test survives a reload, and a bridge without events has no listen", async () => {
  const ui = await openPage("index.html", { storage: { k: "seed" }, noEvents: true });
  try {
    await ui.page.evaluate(() => localStorage.setItem("k", "changed"));
    await ui.page.reload();
    assert.equal(await ui.page.evaluate(() => localStorage.getItem("k")), "changed");
    assert.equal(await ui.page.evaluate(() => typeof window.__TALVANE__.listen), "undefined");
  } finally {
    await ui.close();
  }
});
