// One rule for every command whose answer changes what a page shows or what
// a later save sends. Each request names the state it draws ("form",
// "hotkey", "skin", …). A newer request for the same state, an event that
// changes that state and the user's own action on it (typing, ticking,
// picking) supersede the request; the answer of a superseded request,
// success or failure, is dropped.
//
//   var answers = newestAnswers();
//   var t = answers.ask("autostart");                // supersedes older requests
//   answers.take(t, invoke("cmd_autostart_set", {enable: on}))
//     .then(draw, function (e) { if (!isSuperseded(e)) showError(e); });
//   answers.touch("autostart");                      // the user ticked the box
//
// `take` passes the answer on while the ticket is current; when it is not,
// it rejects with a mark that isSuperseded() recognises, so the rest of the
// request's work unwinds like after a failure, and clean-up in `finally`
// still runs. `watch` takes a ticket without superseding anything: a read
// whose answer must not undo a newer choice of the user, but that leaves
// the answers of requests asked before it alone.
// No DOM, no bridge: both pages load this script, node tests it.
"use strict";

var SUPERSEDED = Object.freeze({ superseded: true, toString: function () { return "superseded"; } });

function isSuperseded(e) { return e === SUPERSEDED; }

function newestAnswers() {
  var counts = Object.create(null);

  function names(states) { return Array.isArray(states) ? states : [states]; }

  function count(name) { return counts[name] || 0; }

  function ticket(states, bump) {
    var seen = Object.create(null);
    names(states).forEach(function (name) {
      if (bump) counts[name] = count(name) + 1;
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

  return {
    ask: function (states) { return ticket(states, true); },
    watch: function (states) { return ticket(states, false); },
    touch: function (states) { names(states).forEach(function (name) { counts[name] = count(name) + 1; }); },
    current: current,
    take: function (t, promise, state) {
      return Promise.resolve(promise).then(function (value) {
        if (!current(t, state)) throw SUPERSEDED;
        return value;
      }, function (error) {
        throw current(t, state) ? error : SUPERSEDED;
      });
    }
  };
}
