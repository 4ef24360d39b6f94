// One rule for every command whose answer changes what a page shows or what
// a later save sends, in two halves.
//
// Reads. Each request names the state it draws ("form", "hotkey", "skin",
// …). A newer request for the same state, an event that changes that state
// and the user's own action on it (typing, ticking, picking) supersede the
// request; the answer of a superseded read, success or failure, is dropped.
//
//   var answers = newestAnswers();
//   var t = answers.ask("status");                   // supersedes older requests
//   answers.take(t, invoke("cmd_status"))
//     .then(draw, function (e) { if (!isSuperseded(e)) showError(e); });
//   answers.touch("status");                         // an event drew the state
//
// `take` passes the answer on while the ticket is current; when it is not,
// it rejects with a mark that isSuperseded() recognises, so the rest of the
// request's work unwinds like after a failure, and clean-up in `finally`
// still runs. `watch` takes a ticket without superseding anything: a read
// whose answer must not undo a newer choice of the user, but that leaves
// the answers of requests asked before it alone.
//
// Writes. A command that changes the back end has changed it whether or not
// the page still wants its answer, so a write's answer is never dropped.
// The rule keeps, per state, what the back end holds as far as the page
// knows (`held`) and how many writes are on their way:
//
//   answers.write("skin", invoke("cmd_set_skin", {id: id}), function (a) { return a; })
//     .then(function (o) {
//       if (o.draw) drawSkin(o.held);          // the back end's value, now the one to show
//       if (o.reload) askTheBackEndAgain();    // the page does not know it
//       if (!o.ok && o.newest) showError(o.error);
//     });
//
// Every successful answer, superseded or not, becomes the held value unless
// a write asked later has already answered (commands on the main thread are
// carried out in the order they were asked); a write whose answer does not
// tell the new value (no `valueOf`: commands that run on a pool and finish
// in any order) makes the held value unknown, so the page asks again. The page draws the held value when the newest write
// answers, success or failure, and whenever no write is left on its way;
// until then the user's newest choice stays on screen. Never a snapshot
// from before the writes.
//
// Reads that show the same state (a ticket from `watch`) `learn` from their
// answer: the value is taken as held unless what the page holds came from a
// write or an event asked after the read (the read is then older), and it
// is drawn only while no write is on its way. `fact` records what an event
// says the back end holds: it supersedes every request asked before it, and
// a write asked before it no longer changes the held value.
//
// Events. An event is a fact about the fields it carries, no more. A read
// whose answer fills several fields names each as a state of its ticket;
// the event touches (or `fact`s) only its own, and `takeFields` hands the
// answer on with `fresh(field)`, so the answer still fills the rest. The
// event draws what it says even where the page showed nothing of it yet
// (progress of a download or an install the page did not know of shows
// that download or install).
//
// Edits. The user's edit is a fact about what it edits, no more: a field
// typed into keeps its value under a load asked before, a list added to
// before its first load gets the stored items as well, and what the edit
// started (a hotkey capture) ends when a load replaces what it was for.
// No DOM, no bridge: both pages load this script, node tests it.
"use strict";

var SUPERSEDED = Object.freeze({ superseded: true, toString: function () { return "superseded"; } });

function isSuperseded(e) { return e === SUPERSEDED; }

function newestAnswers() {
  var counts = Object.create(null);

  function names(states) { return Array.isArray(states) ? states : [states]; }

  function count(name) { return counts[name] || 0; }

  function ticket(states, supersede) {
    var seen = Object.create(null);
    names(states).forEach(function (name) {
      if (supersede) counts[name] = count(name) + 1;
      seen[name] = count(name);
    });
    return seen;
  }

  // Whether nothing happened to `state` (to any state of the ticket when
  // none is named) since the ticket was taken.
  function current(t, state) {
    var list = state === undefined ? Object.keys(t) : names(state);
    return list.every(function (name) { return name in t && t[name] === count(name); });
  }

  var holds = Object.create(null);
  var clock = 0;  // orders asks, answers and events across all states

  function hold(name) {
    return holds[name] || (holds[name] = { known: false, value: undefined, pending: 0, heldAt: 0, idle: [] });
  }

  // A write's newest-ness is kept apart from reads: a read asked or an
  // event drawn after a write does not make the write any less the user's
  // last word; only a newer write or a fact does.
  function writeKey(name) { return "write:" + name; }

  function bump(name) {
    counts[name] = count(name) + 1;
    counts[writeKey(name)] = count(writeKey(name)) + 1;
  }

  function outcome(h, t, name, extra) {
    var newest = current(t, writeKey(name));
    var idle = h.pending === 0;
    var due = newest || idle;
    extra.newest = newest;
    extra.idle = idle;
    extra.held = h.value;
    extra.known = h.known;
    extra.draw = due && h.known;
    extra.reload = due && !h.known;
    return extra;
  }

  function settleIdle(h) {
    if (h.pending !== 0) return;
    var waiting = h.idle;
    h.idle = [];
    waiting.forEach(function (resolve) { resolve(); });
  }

  function write(state, promise, valueOf) {
    var h = hold(state);
    bump(state);
    var t = ticket(writeKey(state), false);
    var askedAt = ++clock;
    h.pending++;
    return Promise.resolve(promise).then(function (value) {
      h.pending--;
      if (askedAt > h.heldAt) {
        h.heldAt = askedAt;
        if (typeof valueOf === "function") {
          h.value = valueOf(value);
          h.known = true;
        } else {
          h.known = false;
        }
      }
      var o = outcome(h, t, state, { ok: true, value: value });
      settleIdle(h);
      return o;
    }, function (error) {
      h.pending--;
      var o = outcome(h, t, state, { ok: false, error: error });
      settleIdle(h);
      return o;
    });
  }

  function watchHeld(states) {
    var t = ticket(states, false);
    Object.defineProperty(t, "askedAt", { value: ++clock, enumerable: false });
    return t;
  }

  function learn(t, state, value) {
    var h = hold(state);
    var taken = typeof t.askedAt === "number" && t.askedAt > h.heldAt;
    if (taken) {
      h.heldAt = t.askedAt;
      h.value = value;
      h.known = true;
    }
    return { taken: taken, held: h.value, known: h.known, draw: h.pending === 0 && h.known };
  }

  function fact(state, value) {
    var h = hold(state);
    bump(state);
    h.heldAt = ++clock;
    h.value = value;
    h.known = true;
  }

  return {
    ask: function (states) { return ticket(states, true); },
    watch: watchHeld,
    touch: function (states) { names(states).forEach(function (name) { counts[name] = count(name) + 1; }); },
    current: current,
    take: function (t, promise, state) {
      return Promise.resolve(promise).then(function (value) {
        if (!current(t, state)) throw SUPERSEDED;
        return value;
      }, function (error) {
        throw current(t, state) ? error : SUPERSEDED;
      });
    },
    // A read that fills several fields, each a state of its ticket: an
    // event speaks only for the fields it carries and touches those, so the
    // answer still fills the rest. Resolves with the answer and `fresh(name)`,
    // whether nothing spoke for that field since the read was asked; rejects
    // as superseded only once every field of the ticket has been.
    takeFields: function (t, promise) {
      function anyFresh() { return Object.keys(t).some(function (name) { return current(t, name); }); }
      return Promise.resolve(promise).then(function (value) {
        if (!anyFresh()) throw SUPERSEDED;
        return { value: value, fresh: function (name) { return current(t, name); } };
      }, function (error) {
        throw anyFresh() ? error : SUPERSEDED;
      });
    },
    // Whether a read's answer may draw `state`: nothing newer came in
    // since it was asked and no write on it is on its way.
    drawable: function (t, state) { return current(t, state) && hold(state).pending === 0; },
    write: write,
    learn: learn,
    fact: fact,
    held: function (state) { var h = hold(state); return { known: h.known, value: h.value }; },
    pending: function (state) { return hold(state).pending; },
    // Resolves once no write on `state` is on its way.
    idle: function (state) {
      var h = hold(state);
      if (h.pending === 0) return Promise.resolve();
      return new Promise(function (resolve) { h.idle.push(resolve); });
    }
  };
}

// Runs `refresh` one at a time: a call made while one runs calls
// `superseding` (so the running one's answer, older than the reason for the
// call, is dropped) and waits for one more run after it. Any number of
// overlapping calls collapse into the running one plus one more.
function oneAtATime(refresh, superseding) {
  var running = false;
  var queued = null;  // {promise, resolve}
  function run() {
    if (running) {
      if (superseding) superseding();
      if (!queued) {
        var q = {};
        q.promise = new Promise(function (resolve) { q.resolve = resolve; });
        queued = q;
      }
      return queued.promise;
    }
    running = true;
    return Promise.resolve().then(refresh).catch(function () {}).then(function () {
      running = false;
      if (!queued) return undefined;
      var next = queued;
      queued = null;
      return run().then(next.resolve);
    });
  }
  return run;
}
