// The recording pill's own scripts (ui/recording.html's list, in its order)
// in a node `vm` context over a small stand-in of the document: the
// markup of the base design, classes, attributes, styles and text, the
// visibility of the window, and the script bridge given by the test. No
// layout and no drawing: what the pill would show is read from its
// elements and from the page's own state.
//
//   const pill = openPill({ invoke: (name, args) => promise, visible: true });
//   pill.deliver("dictation", { stage: "started" });
//   pill.setVisible(false);
//   pill.look();   // {label, hint, state, fileMode, progress, timerStart, timerRunning}
import { readFileSync } from "node:fs";
import path from "node:path";
import vm from "node:vm";
import { uiDir } from "../load_script.mjs";

const SCRIPTS = ["model_notice_helpers.js", "pill_hit_test.js", "pill_design_helpers.js", "newest_answers.js",
  "pill_designs.js", "recording.js"].map((file) => {
  const full = path.join(uiDir, file);
  return new vm.Script(readFileSync(full, "utf8"), { filename: full });
});

class ClassList {
  constructor() { this.names = new Set(); }
  contains(name) { return this.names.has(name); }
  add(name) { this.names.add(name); }
  remove(name) { this.names.delete(name); }
  toggle(name, force) {
    const on = force === undefined ? !this.names.has(name) : !!force;
    if (on) this.names.add(name); else this.names.delete(name);
    return on;
  }
}

class Style {
  setProperty(name, value) { this[name] = String(value); }
  removeProperty(name) { delete this[name]; }
  getPropertyValue(name) { return this[name] || ""; }
}

class Element {
  constructor(tag, attrs = {}, children = []) {
    this.tagName = tag.toUpperCase();
    this.nodeType = 1;
    this.attrs = { ...attrs };
    this.children = [];
    this.parentNode = null;
    this.style = new Style();
    this.classList = new ClassList();
    this.textContent = attrs.text || "";
    delete this.attrs.text;
    this.title = "";
    this.listeners = {};
    this.innerHTML = "";
    this.clientWidth = 300;
    this.clientHeight = 44;
    this.offsetWidth = 36;
    this.offsetHeight = 36;
    children.forEach((child) => this.appendChild(child));
  }
  get id() { return this.attrs.id || ""; }
  set id(value) { this.attrs.id = String(value); }
  get parentElement() { return this.parentNode instanceof Element ? this.parentNode : null; }
  get isConnected() {
    let node = this;
    while (node.parentNode) node = node.parentNode;
    return node.isDocumentRoot === true;
  }
  getAttribute(name) { return name in this.attrs ? this.attrs[name] : null; }
  setAttribute(name, value) { this.attrs[name] = String(value); }
  removeAttribute(name) { delete this.attrs[name]; }
  hasAttribute(name) { return name in this.attrs; }
  appendChild(child) {
    child.parentNode = this;
    this.children.push(child);
    return child;
  }
  removeChild(child) {
    this.children = this.children.filter((c) => c !== child);
    child.parentNode = null;
    return child;
  }
  addEventListener(type, handler) { (this.listeners[type] ||= []).push(handler); }
  removeEventListener(type, handler) {
    this.listeners[type] = (this.listeners[type] || []).filter((h) => h !== handler);
  }
  dispatch(type, event) { (this.listeners[type] || []).forEach((h) => h(event)); }
  getBoundingClientRect() { return { left: 0, top: 0, right: 400, bottom: 96, width: 400, height: 96 }; }
  matches(selector) {
    const role = /^\[data-role="([^"]+)"\]$/.exec(selector);
    if (role) return this.attrs["data-role"] === role[1];
    if (selector.startsWith("#")) return this.id === selector.slice(1);
    const tagClass = /^([a-z]*)\.([\w-]+)$/.exec(selector);
    if (tagClass) return (!tagClass[1] || this.tagName === tagClass[1].toUpperCase()) && this.classList.contains(tagClass[2]);
    return this.tagName === selector.toUpperCase();
  }
  querySelectorAll(selector) {
    const found = [];
    const walk = (el) => el.children.forEach((c) => { if (c.matches(selector)) found.push(c); walk(c); });
    walk(this);
    return found;
  }
  querySelector(selector) { return this.querySelectorAll(selector)[0] || null; }
}

function baseMarkup() {
  const el = (tag, attrs, children) => new Element(tag, attrs, children);
  return el("div", { id: "pd-root" }, [
    el("div", { id: "pill" }, [
      el("div", { id: "dot", "data-role": "indicator" }),
      el("div", { id: "label", "data-role": "label", text: "Слушаю…" }),
      el("canvas", { id: "wave", "data-role": "wave" }),
      el("button", { id: "polish", "data-role": "polish", "aria-pressed": "false" }),
      el("button", { id: "filebtn", "data-role": "file" }),
      el("div", { id: "cancel", "data-role": "cancel", text: "✕" }),
    ]),
  ]);
}

// `invoke(name, args)`: the back end's answer (a promise). Events reach the
// page through `deliver`. `visible`: whether the window is shown at load.
export function openPill({ invoke, visible = true }) {
  const html = new Element("html");
  html.isDocumentRoot = true;
  const head = html.appendChild(new Element("head"));
  const body = html.appendChild(new Element("body"));
  const root = body.appendChild(baseMarkup());
  const documentListeners = {};
  const eventListeners = {};
  const intervals = new Set();
  let nextInterval = 1;
  const document = {
    documentElement: html,
    head,
    body,
    visibilityState: visible ? "visible" : "hidden",
    getElementById: (id) => (html.querySelector("#" + id)),
    createElement: (tag) => new Element(tag),
    addEventListener: (type, handler) => { (documentListeners[type] ||= []).push(handler); },
  };
  const window = {
    __TALVANE__: {
      invoke,
      listen: (event, handler) => {
        (eventListeners[event] ||= []).push(handler);
        return Promise.resolve(eventListeners[event].length);
      },
    },
    localStorage: { getItem: () => null },
    matchMedia: () => ({ matches: false, addEventListener() {} }),
    addEventListener() {},
  };
  const context = vm.createContext({
    console,
    document,
    window,
    getComputedStyle: () => ({ getPropertyValue: () => "" }),
    requestAnimationFrame: () => 0,
    // The elapsed time is read from the page's start time: no ticks needed.
    setInterval: () => { const id = nextInterval++; intervals.add(id); return id; },
    clearInterval: (id) => { intervals.delete(id); },
  });
  SCRIPTS.forEach((script) => script.runInContext(context));
  const role = (name) => root.querySelector(`[data-role="${name}"]`);
  return {
    context,
    deliver(event, payload) {
      (eventListeners[event] || []).forEach((handler) => handler({ event, payload }));
    },
    setVisible(on) {
      const state = on ? "visible" : "hidden";
      if (document.visibilityState === state) return;
      document.visibilityState = state;
      (documentListeners.visibilitychange || []).forEach((handler) => handler({}));
    },
    get visible() { return document.visibilityState === "visible"; },
    click(name) { root.dispatch("click", { target: role(name) }); },
    look() {
      const label = role("label");
      return {
        label: label.textContent,
        hint: label.classList.contains("hint"),
        state: root.getAttribute("data-state"),
        fileMode: root.classList.contains("file-mode"),
        progress: context.fileMode ? context.fileStageProgress(context.fileJob) : null,
        timerStart: context.timer.start,
        timerRunning: context.timer.handle !== null && intervals.has(context.timer.handle),
      };
    },
  };
}
