// The settings window's page as it stands (a placeholder): it tells whether
// the script bridge is there and which version the application reports.
// Also shows the harness at work: answers, rejections, pending answers,
// events and local storage.
import assert from "node:assert/strict";
import { test } from "node:test";
import { openPage, pending, reject } from "../harness.mjs";

test("shows the version the application reports", async () => {
  const ui = await openPage("index.html", { answers: { "app.version": "1.17.7" } });
  try {
    await ui.page.waitForFunction(() => document.getElementById("bridge").textContent.includes("версия"));
    assert.equal(await ui.page.textContent("#bridge"), "есть, версия 1.17.7");
    assert.deepEqual(await ui.calls(), [{ name: "app.version", args: {} }]);
    assert.deepEqual(ui.errors(), []);
  } finally {
    await ui.close();
  }
});

test("a refused or late version leaves the bare mark", async () => {
  const late = pending();
  for (const answer of [reject("нет связи"), late]) {
    const ui = await openPage("index.html", { answers: { "app.version": answer } });
    try {
      await ui.waitForCall("app.version");
      assert.equal(await ui.page.textContent("#bridge"), "есть");
    } finally {
      await ui.close();
    }
  }
  late.resolve("0");
});

test("without the bridge the page says so", async () => {
  const ui = await openPage("index.html", { noBridge: true });
  try {
    assert.equal(await ui.page.textContent("#bridge"), "нет");
    assert.deepEqual(await ui.calls(), []);
  } finally {
    await ui.close();
  }
});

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
    assert.equal(await ui.listeners("dictation"), 1);
    await ui.fire("dictation", { stage: "started" });
    assert.deepEqual(await ui.page.evaluate(() => window.__events),
                     [{ event: "dictation", payload: { stage: "started" } }]);
    late.resolve({ done: true });
    assert.deepEqual(await ui.page.evaluate(() => window.__late), { done: true });
    await ui.page.evaluate(() => window.__unlisten());
    assert.equal(await ui.listeners("dictation"), 0);
    assert.deepEqual((await ui.calls()).map((c) => c.name), [
      "app.version", "event.listen", "cmd_late", "cmd_sum", "cmd_fail", "cmd_unknown", "event.unlisten",
    ]);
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
