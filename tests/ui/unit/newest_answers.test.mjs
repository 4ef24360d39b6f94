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

test("two pages' rules are independent; a plain value or a thrown call can be taken", async () => {
  const one = newestAnswers(), two = newestAnswers();
  const t = one.ask("s");
  two.touch("s");
  assert.equal(await one.take(t, 5), 5);
  await assert.rejects(one.take(t, Promise.reject("нет связи")), (e) => e === "нет связи");
});
