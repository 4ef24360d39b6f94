// The page side of the script bridge (src/platform/shell/bridge.cpp: the
// bridge and its courier, kept there as JavaScript text) on a small stand-in
// for the DOM: whichever of the two is injected first, the page's calls
// reach the channel; a call dispatched on the document, by a frame or by
// anyone, never does, and neither does one on a line offered later.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import vm from "node:vm";
import { uiDir } from "../load_script.mjs";

const source = readFileSync(path.join(uiDir, "../src/platform/shell/bridge.cpp"), "utf8");
const scripts = [...source.matchAll(/R"JS\(([\s\S]*?)\)JS"/g)].map((m) => m[1]);
const [bridgeScript, courierScript] = scripts;

class Element extends EventTarget {}
class MouseEvent extends Event {
  constructor(type, init = {}) {
    super(type, init);
    this.relatedTarget = init.relatedTarget ?? null;
  }
}

// A top frame with the channel: every message posted to it is kept and
// answered as the back end would.
function topFrame() {
  const posted = [];
  const document = new EventTarget();
  document.createElement = () => new Element();
  const channel = {
    postMessage(text) {
      posted.push(JSON.parse(text));
      return Promise.resolve(JSON.stringify({ ok: true, value: "answer" }));
    },
  };
  const context = vm.createContext({ document, EventTarget, Event, CustomEvent, MouseEvent, Element, setTimeout });
  vm.runInContext("window = this; window.top = this;", context);
  context.webkit = { messageHandlers: { talvane: channel } };
  return { context, document, posted };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 10));
const call = (id, name) =>
  new CustomEvent("talvane-bridge-call", {
    detail: JSON.stringify({ id, message: { kind: "invoke", name, args: {} } }),
    cancelable: true,
  });

const orders = [
  { name: "bridge first", first: () => bridgeScript, second: () => courierScript },
  { name: "courier first", first: () => courierScript, second: () => bridgeScript },
];

for (const order of orders) {
  test(`${order.name}: the page's calls arrive, calls on the document never do`, async () => {
    assert.equal(scripts.length, 2, "bridge.cpp holds the bridge and the courier");
    const frame = topFrame();
    vm.runInContext(order.first(), frame.context);
    vm.runInContext(order.second(), frame.context);

    const value = await vm.runInContext('window.__TALVANE__.invoke("app.name", {})', frame.context);
    assert.equal(value, "answer");

    // Anyone who can reach the document (a frame of our own origin can):
    // a call on it, a request for the line, a line of its own.
    const rogue = new Element();
    let offered = null;
    frame.document.addEventListener("talvane-bridge-hello", (event) => {
      if (event.relatedTarget !== rogue) offered = event.relatedTarget;
    });
    frame.document.dispatchEvent(call(901, "cmd_get_api_key"));
    frame.document.dispatchEvent(new CustomEvent("talvane-bridge-courier"));
    frame.document.dispatchEvent(new MouseEvent("talvane-bridge-hello", { relatedTarget: rogue }));
    rogue.dispatchEvent(call(902, "cmd_get_api_key"));
    await settle();

    assert.equal(offered, null, "the line is never offered again");
    assert.deepEqual(
      frame.posted.map((m) => m.kind === "invoke" ? m.name : m.kind),
      ["ready", "app.name"],
      "only the bridge's own messages reach the channel",
    );
  });
}
