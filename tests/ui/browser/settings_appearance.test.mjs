// The Appearance tab: the theme cards, the skin and pill-design lists with
// their previews, and picks that act at once (or return to the previous
// choice when the back end refuses).
import assert from "node:assert/strict";
import { test } from "node:test";
import { openPage, pending, reject } from "../harness.mjs";
import { fullConfig, openSettings, quietBackEnd, scriptErrors, text } from "./settings_fixture.mjs";

const palette = (bg, accent) => ({ bg, card: "#ffffff", accent });
const skins = [
  { id: "default", name: "Стандартная", author: "Talvane", version: "1.0",
    preview: { light: palette("#f5f5f7", "#0a6cff"), dark: palette("#1e1e20", "#3d8bff") } },
  { id: "ocean", name: "Океан", author: "Talvane", version: "1.0",
    preview: { light: palette("#EAF4F6", "#0E8A9E"), dark: palette("#0B1A22", "#2EC4D6") } },
  { id: "odd", name: "<b>жирный</b>", author: "", version: "",
    preview: { light: palette("rgb(1, 2, 3)", "rgb(4, 5, 6)"), dark: palette("rgb(7, 8, 9)", "rgb(10, 11, 12)") } },
];
const designs = [
  { id: "default", name: "Базовый", author: "Talvane", version: "1.0", w: 0, h: 0 },
  { id: "lamp", name: "Ламповый", author: "Talvane", version: "1.2", w: 1672, h: 340 },
];
const oceanCss = ':root[data-skin="ocean"] { --bg: rgb(234, 244, 246); }';

function answers(extra = {}) {
  return { cmd_list_skins: skins, cmd_list_pill_designs: designs, ...extra };
}

async function openAppearance(extra = {}, options = {}) {
  const ui = await openSettings(answers(extra), options);
  await ui.page.click('.nav-item[data-tab="appearance"]');
  return ui;
}

const checked = (ui, name) => ui.page.evaluate((n) => {
  const on = document.querySelector(`input[name="${n}"]:checked`);
  return on ? on.value : null;
}, name);

const skinState = (ui) => ui.page.evaluate(() => ({
  styles: document.querySelectorAll("#kskin").length,
  css: document.getElementById("kskin") ? document.getElementById("kskin").textContent : null,
  attr: document.documentElement.getAttribute("data-skin"),
  bg: getComputedStyle(document.body).backgroundColor,
}));

test("theme cards: the stored choice is selected; a pick applies at once and is kept", async () => {
  const ui = await openAppearance({}, { storage: { talvane_theme: "dark" }, colorScheme: "dark" });
  try {
    const look = () => ui.page.evaluate(() => ({
      dark: document.documentElement.hasAttribute("data-mode-dark"),
      selected: [...document.querySelectorAll(".theme-card.selected")].map((c) => c.dataset.theme),
      checked: document.querySelector('input[name="theme"]:checked').value,
      stored: localStorage.getItem("talvane_theme"),
    }));
    assert.deepEqual(await look(), { dark: true, selected: ["dark"], checked: "dark", stored: "dark" });
    assert.deepEqual(await ui.page.$$eval(".theme-card .theme-name", (n) => n.map((x) => x.textContent)),
      ["Системная", "Светлая", "Тёмная"]);
    await ui.page.click('.theme-card[data-theme="light"]');
    assert.deepEqual(await look(), { dark: false, selected: ["light"], checked: "light", stored: "light" });
    await ui.page.click('.theme-card[data-theme="auto"]');   // the system is dark
    assert.deepEqual(await look(), { dark: true, selected: ["auto"], checked: "auto", stored: "auto" });
    await ui.page.emulateMedia({ colorScheme: "light" });
    await ui.page.waitForFunction(() => !document.documentElement.hasAttribute("data-mode-dark"));
    await ui.page.reload();
    await ui.page.waitForFunction(() => document.querySelector(".theme-card.selected") !== null);
    assert.deepEqual((await look()).selected, ["auto"]);
    assert.deepEqual(scriptErrors(ui), []);
  } finally {
    await ui.close();
  }
});

test("the lists: rows with names as text, details, preview colours, the stored choices checked", async () => {
  const ui = await openAppearance({ cmd_get_config: { ...fullConfig, skin: "ocean", pill_design: "lamp" } });
  try {
    await ui.page.waitForSelector('#skin_list input[value="odd"]');
    await ui.page.waitForSelector('#pd_list input[value="lamp"]');
    const rows = await ui.page.$$eval("#skin_list .skin-row", (rs) => rs.map((r) => ({
      name: r.querySelector(".skin-name").textContent,
      meta: r.querySelector(".skin-meta").textContent,
      swatches: [...r.querySelectorAll(".skin-prev")].map((s) =>
        [getComputedStyle(s).backgroundColor, getComputedStyle(s.querySelector(".skin-prev-dot")).backgroundColor]),
    })));
    assert.deepEqual(rows[1], { name: "Океан", meta: "Talvane · v1.0",
      swatches: [["rgb(234, 244, 246)", "rgb(14, 138, 158)"], ["rgb(11, 26, 34)", "rgb(46, 196, 214)"]] });
    assert.deepEqual(rows[2], { name: "<b>жирный</b>", meta: "",
      swatches: [["rgb(1, 2, 3)", "rgb(4, 5, 6)"], ["rgb(7, 8, 9)", "rgb(10, 11, 12)"]] });
    assert.equal(await ui.page.$("#skin_list b"), null);
    assert.deepEqual(await ui.page.$$eval("#pd_list .skin-row", (rs) => rs.map((r) =>
      [r.querySelector(".skin-name").textContent, r.querySelector(".skin-meta").textContent, r.querySelectorAll(".skin-prev").length])),
    [["Базовый", "Talvane · v1.0", 0], ["Ламповый", "Talvane · v1.2", 0]]);
    assert.equal(await checked(ui, "skin"), "ocean");
    assert.equal(await checked(ui, "pill_design"), "lamp");
    assert.deepEqual(await ui.callsOf("cmd_set_skin"), []);
  } finally {
    await ui.close();
  }
});

test("the stored choices end checked whether the settings or the lists come first; a missing id shows the standard one", async () => {
  const cases = [
    // what arrives late, the stored skin and design, what the lists check
    ["lists", "ocean", "lamp", "ocean", "lamp"],
    ["settings", "ocean", "lamp", "ocean", "lamp"],
    ["settings", "gone", "gone-too", "default", "default"],
    ["lists", null, null, "default", "default"],
  ];
  for (const [late, skin, design, wantSkin, wantDesign] of cases) {
    const label = `${late} late, ${skin}/${design}`;
    const cfg = { ...fullConfig, skin, pill_design: design };
    const gates = late === "lists" ? { cmd_list_skins: pending(), cmd_list_pill_designs: pending() } : { cmd_get_config: pending() };
    const ui = await openPage("index.html", { answers: quietBackEnd({ ...answers({ cmd_get_config: cfg }), ...gates }) });
    try {
      await ui.waitForCall(late === "lists" ? "cmd_get_config" : "cmd_list_pill_designs");
      if (late === "lists") await ui.waitForCall("cmd_has_api_key");
      else await ui.page.waitForSelector('#pd_list input[value="lamp"]', { state: "attached" });
      if (late === "lists") { gates.cmd_list_skins.resolve(skins); gates.cmd_list_pill_designs.resolve(designs); }
      else gates.cmd_get_config.resolve(cfg);
      await ui.page.waitForFunction(([s, d]) =>
        document.querySelector(`input[name="skin"][value="${s}"]:checked`) !== null &&
        document.querySelector(`input[name="pill_design"][value="${d}"]:checked`) !== null, [wantSkin, wantDesign],
      { timeout: 10000 }).catch(async () => assert.fail(`${label}: ${await checked(ui, "skin")} ${await checked(ui, "pill_design")}`));
      assert.deepEqual(await ui.callsOf("cmd_set_skin"), [], label);
      assert.deepEqual(await ui.callsOf("cmd_set_pill_design"), [], label);
    } finally {
      await ui.close();
    }
  }
});

test("picking a skin restyles the page at once; the standard one removes the skin; a refusal keeps the old one", async () => {
  const ui = await openAppearance({
    cmd_set_skin: ({ id }) => (id === "ocean" ? { id: "ocean", css: oceanCss } : { id: "default", css: "" }),
  });
  try {
    await ui.page.waitForSelector('#skin_list input[value="ocean"]');
    const standard = await skinState(ui);
    assert.deepEqual(standard, { styles: 0, css: null, attr: null, bg: "rgb(246, 247, 250)" });
    await ui.page.click('#skin_list input[value="ocean"]');
    await ui.page.waitForFunction(() => document.documentElement.getAttribute("data-skin") === "ocean");
    assert.deepEqual(await skinState(ui), { styles: 1, css: oceanCss, attr: "ocean", bg: "rgb(234, 244, 246)" });
    assert.deepEqual(await ui.callsOf("cmd_set_skin"), [{ id: "ocean" }]);
    // The element the page-load hook left is replaced, never doubled.
    await ui.page.click('#skin_list input[value="default"]');
    await ui.page.click('#skin_list input[value="ocean"]');
    await ui.waitForCall("cmd_set_skin", 3);
    await ui.page.waitForFunction(() => document.documentElement.getAttribute("data-skin") === "ocean");
    assert.equal((await skinState(ui)).styles, 1);

    ui.answer("cmd_set_skin", reject("скин «odd» не найден среди вшитых"));
    await ui.page.click('#skin_list input[value="odd"]');
    await ui.page.waitForFunction(() => document.getElementById("save_result").textContent !== "");
    assert.equal(await text(ui, "#save_result"), "Ошибка: скин «odd» не найден среди вшитых");
    assert.equal(await checked(ui, "skin"), "ocean");
    assert.deepEqual(await skinState(ui), { styles: 1, css: oceanCss, attr: "ocean", bg: "rgb(234, 244, 246)" });

    ui.answer("cmd_set_skin", { id: "default", css: "" });
    await ui.page.click('#skin_list input[value="default"]');
    await ui.page.waitForFunction(() => !document.documentElement.hasAttribute("data-skin"));
    assert.deepEqual(await skinState(ui), standard);
    assert.deepEqual(scriptErrors(ui), []);
  } finally {
    await ui.close();
  }
});

test("picking a pill design only stores it; a refusal puts the mark back and says why", async () => {
  const ui = await openAppearance({ cmd_set_pill_design: { id: "lamp", markup: "<div class=\"pd-root\"></div>", css: "", js: "", w: 1672, h: 340 } });
  try {
    await ui.page.waitForSelector('#pd_list input[value="lamp"]');
    await ui.page.click('#pd_list input[value="lamp"]');
    assert.deepEqual(await ui.waitForCall("cmd_set_pill_design"), [{ id: "lamp" }]);
    assert.equal(await ui.page.$("#pd-root, #pd-style"), null);
    ui.answer("cmd_set_pill_design", reject("дизайн пилюли «default» не найден"));
    await ui.page.click('#pd_list input[value="default"]');
    await ui.page.waitForFunction(() => document.getElementById("save_result").textContent !== "");
    assert.equal(await text(ui, "#save_result"), "Ошибка: дизайн пилюли «default» не найден");
    assert.equal(await checked(ui, "pill_design"), "lamp");
  } finally {
    await ui.close();
  }
});

test("lists that cannot be fetched stay empty without a message; the theme still works", async () => {
  const ui = await openAppearance({ cmd_list_skins: reject("нет"), cmd_list_pill_designs: reject("нет") });
  try {
    await ui.waitForCall("cmd_list_pill_designs");
    await ui.page.click('.theme-card[data-theme="dark"]');
    assert.equal(await ui.page.evaluate(() => document.documentElement.hasAttribute("data-mode-dark")), true);
    assert.equal(await ui.page.$$eval("#skin_list *, #pd_list *", (n) => n.length), 0);
    assert.equal(await text(ui, "#save_result"), "");
    assert.deepEqual(scriptErrors(ui), []);
  } finally {
    await ui.close();
  }
});
