// The write half of the pages' answer rule against a small model of the
// back end that stores every write. Seeded random runs interleave the
// user's actions, the requests, the back end carrying them out, the
// answers arriving (in order for commands on the main thread, in any order
// for those on the pool), failures and events; once everything has
// settled, what the page would show must be what the model holds, with no
// write left pending. A failing run names its seed.
import assert from "node:assert/strict";
import { test } from "node:test";
import { loadScript } from "../load_script.mjs";
import { backEnd, random, settle, turn } from "./model_back_end.mjs";

const { newestAnswers, oneAtATime, isSuperseded } = loadScript("newest_answers.js");

const RUNS = 1500;

// A choice stored at once by a command on the main thread, as the settings
// page's skin and design lists and its start-at-login box are: each pick
// shows at once and is a write; the settings load (and a reload after a
// failed pick while nothing is known) reads what is stored.
function choicePage(state, values) {
  return function run(rng) {
    const server = backEnd(rng);
    const stored = { value: rng.pick(values) };
    const answers = newestAnswers();
    const page = { shown: values[0] };
    const load = () => {
      const t = answers.watch(state);
      server.main(() => stored.value).then((value) => {
        const seen = answers.learn(t, state, value);
        if (seen.draw) page.shown = seen.held;
      });
    };
    const pick = (value) => {
      page.shown = value;
      const sent = server.main(() => {
        if (rng.chance(0.35)) throw "не сохранено";
        stored.value = value;
        return value;
      });
      answers.write(state, sent, () => value).then((o) => {
        if (o.draw) page.shown = o.held;
        if (o.reload) load();
      });
    };
    return {
      server,
      start: load,
      act: () => (rng.chance(0.2) ? load() : pick(rng.pick(values))),
      check: () => {
        assert.equal(page.shown, stored.value, "the page shows what the back end holds");
        assert.equal(answers.pending(state), 0, "nothing pending");
      },
    };
  };
}

// The pill's polish toggle: each click asks the back end to flip it and
// answers the new state; the start of a dictation says what it is, its end
// and the cross switch it off. The back end sends those events from the
// main thread, between commands.
function polishPage(rng) {
  const server = backEnd(rng);
  const stored = { on: false };
  const answers = newestAnswers();
  const page = { shown: false };
  const fact = (on) => { answers.fact("polish", on); page.shown = on; };
  const click = () => {
    const sent = server.main(() => {
      if (rng.chance(0.3)) throw "нет диктовки";
      stored.on = !stored.on;
      return stored.on;
    });
    answers.write("polish", sent, (answer) => answer === true).then((o) => {
      if (o.draw) page.shown = o.held;
    });
  };
  const event = () => {
    if (server.busy()) return click();
    if (rng.chance(0.5)) { stored.on = rng.chance(0.5); fact(stored.on); } else { stored.on = false; fact(false); }
  };
  const cross = () => {
    fact(false);
    server.main(() => { stored.on = false; return null; }).catch(() => {});
  };
  return {
    server,
    start: () => {},
    act: () => rng.pick([click, click, event, cross])(),
    check: () => {
      assert.equal(page.shown, stored.on, "the toggle shows what the back end holds");
      assert.equal(answers.pending("polish"), 0, "nothing pending");
    },
  };
}

// The speech-models panel: "Выбрать", delete and the dictation tab's pick
// run on the pool and tell nothing of the result; the panel asks for the
// status (also on the pool) after each answer, one refresh at a time, and
// the user may press "Обновить список" whenever.
function modelsPage(rng) {
  const server = backEnd(rng);
  const stored = { active: "v1" };
  const answers = newestAnswers();
  const page = { shown: null };
  const refresh = oneAtATime(async () => {
    const request = answers.ask("models");
    try {
      const snap = await answers.take(request, server.pool(() => ({ active: stored.active })), "models");
      if (answers.drawable(request, "models")) page.shown = snap.active;
    } catch (e) {
      if (!isSuperseded(e)) throw e;
    }
  }, () => answers.touch("models"));
  const activate = () => {
    const version = rng.pick(["v1", "v2", "v3", "v4"]);
    const sent = server.pool(() => {
      if (rng.chance(0.35)) throw "версия не найдена";
      stored.active = version;
      return null;
    });
    answers.write("models", sent).then((o) => { if (o.reload) refresh(); });
  };
  return {
    server,
    start: () => { refresh(); },
    act: () => (rng.chance(0.25) ? refresh() : activate()),
    check: () => {
      assert.equal(page.shown, stored.active, "the panel marks the version the back end uses");
      assert.equal(answers.pending("models"), 0, "nothing pending");
    },
  };
}

const families = {
  "skin": choicePage("skin", ["default", "ocean", "forest"]),
  "pill design": choicePage("pill-design", ["default", "lamp", "glass"]),
  "start at login": choicePage("autostart", [false, true]),
  "polish toggle": polishPage,
  "models panel": modelsPage,
};

for (const [name, family] of Object.entries(families)) {
  test(`${name}: after any interleaving the page shows what the back end holds`, async () => {
    for (let seed = 1; seed <= RUNS; seed++) {
      const rng = random(seed);
      const run = family(rng);
      run.start();
      const steps = 4 + rng.below(20);
      for (let i = 0; i < steps; i++) {
        if (rng.chance(0.45)) run.act();
        else run.server.step();
        await turn();
      }
      await settle(run.server);
      try {
        run.check();
      } catch (e) {
        e.message = `${name}, seed ${seed}: ${e.message}`;
        throw e;
      }
    }
  });
}
