// The pages' one rule for answers: the newest request for a state wins; an
// event or the user's own action on the state supersedes every request
// asked before it; a superseded answer, success or failure, is dropped.
import assert from "node:assert/strict";
import { test } from "node:test";
import { loadScript } from "../load_script.mjs";

const { newestAnswers, isSuperseded } = loadScript("newest_answers.js");

// Plays a script of steps against one rule and answers which answers were
// applied, in the order they were applied:
//   ["ask", "a", "s"]          request a for state s (or a list of states)
//   ["watch", "a", "s"]        request a reads state s without superseding it
//   ["touch", "s"]             an event or the user's action on s
//   ["ok", "a"] / ["fail", "a"]  a's answer arrives (checked against a's states)
//   ["ok", "a", "s"]           … checked against state s of a's ticket only
async function play(steps) {
  const rule = newestAnswers();
  const tickets = {};
  const held = {};
  const applied = [];
  for (const [op, x, y] of steps) {
    if (op === "ask" || op === "watch") {
      tickets[x] = rule[op](y);
      let settle;
      const promise = new Promise((ok, fail) => { settle = { ok, fail }; });
      held[x] = { settle, promise };
    } else if (op === "touch") {
      rule.touch(x);
    } else {
      const taken = rule.take(tickets[x], held[x].promise, y).then(
        (v) => applied.push(`${x}:${v}`),
        (e) => { if (!isSuperseded(e)) applied.push(`${x}:!${e}`); });
      if (op === "ok") held[x].settle.ok("ok"); else held[x].settle.fail("err");
      await taken;
    }
  }
  return applied;
}

test("which answers are applied, for orders of requests, answers and events", async () => {
  const cases = [
    // two requests for one state: only the newer one's answer counts, in either order
    [[["ask", "a", "s"], ["ask", "b", "s"], ["ok", "b"], ["ok", "a"]], ["b:ok"]],
    [[["ask", "a", "s"], ["ask", "b", "s"], ["ok", "a"], ["ok", "b"]], ["b:ok"]],
    // … a failure of the older one is dropped too; the newer one's failure shows
    [[["ask", "a", "s"], ["ask", "b", "s"], ["ok", "b"], ["fail", "a"]], ["b:ok"]],
    [[["ask", "a", "s"], ["ask", "b", "s"], ["fail", "b"], ["ok", "a"]], ["b:!err"]],
    // an answer that came before the next request was asked stays applied
    [[["ask", "a", "s"], ["ok", "a"], ["ask", "b", "s"], ["ok", "b"]], ["a:ok", "b:ok"]],
    // an event (or the user's action) after the request drops its answer, success or failure
    [[["ask", "a", "s"], ["touch", "s"], ["ok", "a"]], []],
    [[["ask", "a", "s"], ["touch", "s"], ["fail", "a"]], []],
    // … an event before the request does not
    [[["touch", "s"], ["ask", "a", "s"], ["ok", "a"]], ["a:ok"]],
    // other states do not interfere
    [[["ask", "a", "s"], ["ask", "b", "t"], ["touch", "u"], ["ok", "a"], ["ok", "b"]], ["a:ok", "b:ok"]],
    // a request for two states is dropped by a change of either …
    [[["ask", "a", ["s", "t"]], ["touch", "t"], ["ok", "a"]], []],
    // … unless its answer is checked against the state it still holds
    [[["ask", "a", ["s", "t"]], ["touch", "t"], ["ok", "a", "s"]], ["a:ok"]],
    [[["ask", "a", ["s", "t"]], ["ask", "b", "s"], ["ok", "a", "t"]], ["a:ok"]],
    // a read that only watches: it supersedes nothing asked before it …
    [[["ask", "a", "s"], ["watch", "r", "s"], ["ok", "r"], ["ok", "a"]], ["r:ok", "a:ok"]],
    // … but a request or an action after it drops its answer
    [[["watch", "r", "s"], ["ask", "a", "s"], ["ok", "a"], ["ok", "r"]], ["a:ok"]],
    [[["watch", "r", "s"], ["touch", "s"], ["ok", "r"]], []],
    // many overlapping requests: the newest wins whatever the order of the answers
    [[["ask", "a", "s"], ["ask", "b", "s"], ["ask", "c", "s"], ["ok", "c"], ["ok", "a"], ["fail", "b"]], ["c:ok"]],
  ];
  for (const [steps, expected] of cases) {
    assert.deepEqual(await play(steps), expected, JSON.stringify(steps));
  }
});

test("current() tells each state of a ticket apart; the mark is not a failure text", () => {
  const rule = newestAnswers();
  const t = rule.ask(["form", "hotkey"]);
  const w = rule.watch(["skin", "autostart"]);
  rule.touch("hotkey");
  rule.ask("skin");
  assert.equal(rule.current(t), false);
  assert.equal(rule.current(t, "form"), true);
  assert.equal(rule.current(t, "hotkey"), false);
  assert.equal(rule.current(w, "skin"), false);
  assert.equal(rule.current(w, "autostart"), true);
  assert.equal(rule.current(t, "skin"), false, "a state the ticket never named is not current");
  assert.equal(isSuperseded("superseded"), false);
  assert.equal(isSuperseded(new Error("superseded")), false);
});

test("an event speaks for its own fields: the read's answer still fills the others", async () => {
  const cases = [
    // [what happens after the read is asked, answer ok?, fresh fields, or "superseded"]
    [[], true, ["name", "stage"]],
    [[["touch", "stage"]], true, ["name"]],
    [[["touch", "stage"], ["touch", "name"]], true, "superseded"],
    [[["ask", ["name", "stage"]]], true, "superseded"],
    [[["touch", "stage"]], false, "error"],
    [[["touch", ["stage", "name"]]], false, "superseded"],
  ];
  for (const [steps, ok, want] of cases) {
    const rule = newestAnswers();
    const t = rule.ask(["name", "stage"]);
    for (const [kind, states] of steps) rule[kind](states);
    const answer = ok ? Promise.resolve({ name: "a.wav", stage: "decoding" }) : Promise.reject(new Error("boom"));
    const got = await rule.takeFields(t, answer).then(
      (r) => ["name", "stage"].filter((f) => r.fresh(f)),
      (e) => (isSuperseded(e) ? "superseded" : "error"));
    assert.deepEqual(got, want, JSON.stringify(steps));
  }
});

test("two pages' rules are independent; a plain value or a thrown call can be taken", async () => {
  const one = newestAnswers(), two = newestAnswers();
  const t = one.ask("s");
  two.touch("s");
  assert.equal(await one.take(t, 5), 5);
  await assert.rejects(one.take(t, Promise.reject("нет связи")), (e) => e === "нет связи");
});

// The write half: what each answer of a write tells the page to draw.
//   ["write", "a", value]   write a, which on success stores `value`
//   ["write", "a"]          write a, whose answer does not tell the value
//   ["read", "a"]           read a of the state (a `watch` ticket)
//   ["fact", value]         an event states the value
//   ["ok", "a", v?] / ["fail", "a"]   a's answer arrives (a read's carries v)
// Each answer is logged as what the page does: "draw:<held>", "reload" or
// "-", with "!" for the newest write's failure.
async function playWrites(steps) {
  const rule = newestAnswers();
  const held = {};
  const log = [];
  for (const [op, x, y] of steps) {
    if (op === "write" || op === "read") {
      let settle;
      const promise = new Promise((ok, fail) => { settle = { ok, fail }; });
      held[x] = { settle, promise, ticket: op === "read" ? rule.watch("s") : null };
      if (op === "write") {
        held[x].done = rule.write("s", promise, y === undefined ? undefined : () => y).then((o) => {
          log.push(`${x}:${o.draw ? `draw:${o.held}` : o.reload ? "reload" : "-"}${!o.ok && o.newest ? "!" : ""}`);
        });
      }
    } else if (op === "fact") {
      rule.fact("s", x);
    } else {
      const h = held[x];
      if (op === "ok") h.settle.ok(y); else h.settle.fail("err");
      if (h.ticket) {
        await h.promise;
        const seen = rule.learn(h.ticket, "s", y);
        log.push(`${x}:${seen.draw ? `draw:${seen.held}` : "-"}`);
      } else {
        await h.done;
      }
    }
  }
  return log;
}

test("what the page draws for each answer of a write", async () => {
  const cases = [
    // a pick that succeeds shows its value
    [[["write", "a", "A"], ["ok", "a"]], ["a:draw:A"]],
    // the older pick succeeds, the newer fails: the older one is what the back end keeps
    [[["read", "r"], ["ok", "r", "X"], ["write", "a", "A"], ["write", "b", "B"], ["ok", "a"], ["fail", "b"]],
      ["r:draw:X", "a:-", "b:draw:A!"]],
    // … answered the other way round, the newer one's failure returns to what was loaded
    [[["read", "r"], ["ok", "r", "X"], ["write", "a", "A"], ["write", "b", "B"], ["fail", "b"], ["ok", "a"]],
      ["r:draw:X", "b:draw:X!", "a:draw:A"]],
    // two successes answered reversed: the one asked last is kept
    [[["write", "a", "A"], ["write", "b", "B"], ["ok", "b"], ["ok", "a"]], ["b:draw:B", "a:draw:B"]],
    // the newer fails before anything is known: ask the back end again
    [[["write", "a", "A"], ["write", "b", "B"], ["fail", "b"], ["fail", "a"]], ["b:reload!", "a:reload"]],
    // an answer that does not tell the value has the page ask again
    [[["write", "a"], ["ok", "a"]], ["a:reload"]],
    // an event after the write was asked decides over its answer
    [[["write", "a", "A"], ["fact", "F"], ["ok", "a"]], ["a:draw:F"]],
    // a read asked before a write answered is older than that answer
    [[["read", "r"], ["write", "a", "A"], ["ok", "a"], ["ok", "r", "X"]], ["a:draw:A", "r:draw:A"]],
    // a read answered while a write is on its way is kept, but not drawn
    [[["write", "a", "A"], ["read", "r"], ["ok", "r", "X"], ["fail", "a"]], ["r:-", "a:draw:X!"]],
  ];
  for (const [steps, expected] of cases) {
    assert.deepEqual(await playWrites(steps), expected, JSON.stringify(steps));
  }
});
