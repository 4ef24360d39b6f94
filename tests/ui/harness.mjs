// Opens a page of ui/ in Debian's Chromium (driven by playwright-core) with a
// stub of the application's script bridge in place of the real one.
//
//   const ui = await openPage("index.html", { answers: { "cmd_get_config": { hotkey: "Alt+D" } } });
//   await ui.page.click("#save");
//   assert.deepEqual(await ui.calls(), [{ name: "cmd_save", args: {...} }]);
//   await ui.fire("dictation", { stage: "started" });
//   await ui.close();
//
// The page is served from http://talvane.test/ (files of ui/), so local
// storage is real; a request to another origin is answered from the
// `remote` table or refused. Each page gets a fresh browser profile. See tests/ui/README.md for the whole API.
import { mkdtempSync, readFileSync, rmSync, existsSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { uiDir } from "./load_script.mjs";

export const origin = "http://talvane.test";
export const chromiumPath = "/usr/bin/chromium";

const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".woff2": "font/woff2",
};

// The framework's operations a page may call in the real application:
// listening to the back end's events. Everything else of the framework
// (emitting an event, app.*) is refused there, as here, unless the test's
// table says otherwise.
const defaultAnswers = {
  "event.listen": null,
  "event.unlisten": null,
};

// An answer that rejects the call with `text` (the real bridge rejects with
// the error text itself, not an Error).
export function reject(text) {
  return { [rejectMark]: String(text) };
}
const rejectMark = Symbol("reject");

// An answer the test settles later: `const p = pending(); ... p.resolve(v)`
// or `p.reject("text")`. Every call answered by it waits for that.
export function pending() {
  let resolve, rejectWith;
  const promise = new Promise((ok, fail) => { resolve = ok; rejectWith = fail; });
  promise.catch(() => {});
  return { [pendingMark]: promise, resolve: (value) => resolve(value), reject: (text) => rejectWith(String(text)) };
}
const pendingMark = Symbol("pending");

// Runs in the page before its own scripts.
function installStub({ noEvents, noBridge, storage }) {
  if (storage && !sessionStorage.getItem("__talvane_seeded")) {
    sessionStorage.setItem("__talvane_seeded", "1");
    for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
  }
  if (noBridge) return;
  const calls = [];
  const answered = [];
  const handlers = Object.create(null);
  let nextId = 1;
  const invoke = (name, args) => {
    const call = { name: String(name), args: args === undefined || args === null ? {} : JSON.parse(JSON.stringify(args)) };
    calls.push(call);
    return window.__talvaneStubAnswer(call.name, call.args).then((reply) => {
      answered.push(call.name);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  };
  const bridge = { invoke };
  if (!noEvents) {
    bridge.listen = (event, handler) => invoke("event.listen", { event: String(event) }).then(() => {
      const id = nextId++;
      (handlers[event] = handlers[event] || []).push({ id, handler });
      return () => {
        handlers[event] = (handlers[event] || []).filter((entry) => entry.id !== id);
        return invoke("event.unlisten", { event: String(event) }).catch(() => {});
      };
    });
    bridge.emit = (event, payload) =>
      invoke("event.emit", { event: String(event), payload: payload === undefined ? null : payload });
    bridge.deliver = (event, payload) => {
      (handlers[event] || []).slice().forEach((entry) => {
        try { entry.handler({ event, payload }); } catch (error) { setTimeout(() => { throw error; }); }
      });
    };
  }
  Object.defineProperty(window, "__TALVANE__", { value: Object.freeze(bridge), writable: false, configurable: false });
  Object.defineProperty(window, "__talvaneStub", {
    value: { calls, answered, listeners: (event) => (handlers[event] || []).length },
  });
}

// Settles one call from the page with the table's answer.
async function answerCall(table, name, args) {
  if (!(name in table)) return { ok: false, error: `команда ${name} не найдена` };
  let answer = table[name];
  try {
    if (typeof answer === "function") answer = await answer(args);
    if (answer && answer[pendingMark]) answer = await answer[pendingMark];
  } catch (error) {
    return { ok: false, error: typeof error === "string" ? error : String(error && error.message || error) };
  }
  if (answer && answer[rejectMark] !== undefined) return { ok: false, error: answer[rejectMark] };
  return { ok: true, value: answer === undefined ? null : answer };
}

async function serveUi(route) {
  const url = new URL(route.request().url());
  const file = path.normalize(path.join(uiDir, decodeURIComponent(url.pathname)));
  if (!file.startsWith(uiDir + path.sep) || !existsSync(file)) return route.fulfill({ status: 404, body: "нет файла" });
  return route.fulfill({
    status: 200,
    contentType: contentTypes[path.extname(file)] || "application/octet-stream",
    body: readFileSync(file),
  });
}

export async function openPage(file, options = {}) {
  const { answers = {}, storage = null, colorScheme = "light", noEvents = false, noBridge = false,
          viewport = { width: 900, height: 700 }, wait = "load", remote = {} } = options;
  const remoteRequests = [];
  const table = { ...defaultAnswers, ...answers };
  const profile = mkdtempSync(path.join(os.tmpdir(), "talvane-ui-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    colorScheme,
    viewport,
    locale: "ru-RU",
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
  const errors = [];
  try {
    await context.route("**/*", (route) => {
      const url = route.request().url();
      if (url.startsWith(origin + "/")) return serveUi(route);
      remoteRequests.push(url);
      if (!(url in remote)) return route.abort();
      const reply = remote[url];
      return reply.abort ? route.abort() : route.fulfill(reply);
    });
    await context.exposeFunction("__talvaneStubAnswer", (name, args) => answerCall(table, name, args));
    await context.addInitScript(installStub, { noEvents, noBridge, storage });
    const page = context.pages()[0] || await context.newPage();
    page.on("pageerror", (error) => errors.push(String(error && error.message || error)));
    page.on("console", (message) => { if (message.type() === "error") errors.push(message.text()); });
    await page.goto(`${origin}/${file}`, { waitUntil: wait });
    return {
      page,
      // Every call the page made, in order: [{name, args}] (event.listen
      // and friends included).
      calls: () => page.evaluate(() => (window.__talvaneStub ? window.__talvaneStub.calls : [])),
      // The calls of one command, in order: [args].
      callsOf: async (name) => (await page.evaluate(() => window.__talvaneStub.calls))
        .filter((call) => call.name === name).map((call) => call.args),
      // Waits until the page has called `name` `count` times; returns their args.
      waitForCall: async (name, count = 1) => {
        await page.waitForFunction(([n, c]) =>
          window.__talvaneStub.calls.filter((call) => call.name === n).length >= c, [name, count]);
        return (await page.evaluate(() => window.__talvaneStub.calls))
          .filter((call) => call.name === name).map((call) => call.args);
      },
      // Waits until `count` answers of `name` have reached the page; what the
      // page does with an answer without waiting for a timer has then run.
      waitForAnswer: (name, count = 1) => page.waitForFunction(([n, c]) =>
        window.__talvaneStub.answered.filter((a) => a === n).length >= c, [name, count]),
      // Delivers an event to the page's listeners; resolves after they ran.
      fire: (event, payload = null) =>
        page.evaluate(([e, p]) => window.__TALVANE__.deliver(e, p), [event, payload]),
      // How many listeners the page holds for `event`.
      listeners: (event) => page.evaluate((e) => window.__talvaneStub.listeners(e), event),
      // Replaces the answer of one command for the calls still to come.
      answer: (name, value) => { table[name] = value; },
      // The addresses of other origins the page requested, in order.
      remoteRequests: () => remoteRequests.slice(),
      // Uncaught errors and console errors of the page so far.
      errors: () => errors.slice(),
      close: async () => {
        await context.close();
        rmSync(profile, { recursive: true, force: true });
      },
    };
  } catch (error) {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
    throw error;
  }
}
