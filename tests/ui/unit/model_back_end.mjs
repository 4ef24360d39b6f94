// The pieces the model-based tests of the pages' answer rule share: a
// seeded random source, a turn of the event loop, a model of the back
// end's two ways of running commands (and of the events it sends between
// them), and settling a run until nothing is left to do.
import { random, turn } from "./seeded_runs.mjs";

export { random, turn };

// The back end's two ways of running commands. `main`: one at a time, in
// the order they were asked, answers delivered in that order. `pool`: each
// finishes whenever, and its answer arrives as it finishes. A command is
// {run: () => value (throws a text to fail), settle: {resolve, reject}}.
// Events: `emit` queues one for the pages, delivered in the order sent to
// the handlers `listen` registered by then; `forget` drops every handler
// (the page that had them is gone). `work` adds a move of the back end's
// own (a download's next chunk, …): a function that answers whether it
// did something.
export function backEnd(rng) {
  const main = [];
  const outbox = [];
  const pool = [];
  const events = [];
  let handlers = Object.create(null);
  const works = [];
  const carry = (c) => {
    try { return { ok: true, value: c.run() }; } catch (e) { return { ok: false, error: e }; }
  };
  const deliver = (c, r) => (r.ok ? c.settle.resolve(r.value) : c.settle.reject(r.error));
  const send = (queue, run) => new Promise((resolve, reject) => queue.push({ run, settle: { resolve, reject } }));
  return {
    main: (run) => send(main, run),
    pool: (run) => send(pool, run),
    emit: (name, payload) => events.push([name, payload === undefined ? null : JSON.parse(JSON.stringify(payload))]),
    listen: (name, handler) => { (handlers[name] = handlers[name] || []).push(handler); },
    forget: () => { handlers = Object.create(null); },
    work: (move) => works.push(move),
    // one step of the back end, if it has anything to do
    step() {
      const moves = [];
      if (main.length) moves.push(() => { const c = main.shift(); outbox.push([c, carry(c)]); });
      if (outbox.length) moves.push(() => { const [c, r] = outbox.shift(); deliver(c, r); });
      if (pool.length) moves.push(() => { const [c] = pool.splice(rng.below(pool.length), 1); deliver(c, carry(c)); });
      if (events.length) moves.push(() => { const [name, payload] = events.shift(); (handlers[name] || []).forEach((h) => h(payload)); });
      if (!moves.length) return false;
      rng.pick(moves)();
      return true;
    },
    // a move of the back end's own work, if any is left
    stepWork: () => works.some((move) => move()),
    busy: () => main.length + outbox.length + pool.length + events.length > 0,
  };
}

export async function settle(server) {
  for (let guard = 0; guard < 10000; guard++) {
    await turn();
    if (!server.busy()) return;
    while (server.step()) await turn();
  }
  throw new Error("the page never settles");
}

