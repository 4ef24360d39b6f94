// The Appearance tab: the theme, the skin of both windows and the design of
// the recording pill. Every choice acts at once, without the save button:
// the theme lives in local storage, skin and design are set through their
// commands (the back end stores them and restyles the pill window itself).
"use strict";

// A list of choices (skins or pill designs): what it shows and which id it
// should mark. `pending` is the stored choice until the user picks another.
// `state` names what its picks draw (newest_answers.js).
function choiceList(listId, radioName, state) {
  return { listId: listId, radioName: radioName, state: state, entries: [], requested: false, pending: "default" };
}

var skinChoices = choiceList("skin_list", "skin", "skin");
var pillChoices = choiceList("pd_list", "pill_design", "pill-design");

// ---- theme ----

function syncThemeCards() {
  var theme = themeChoice(storedTheme());
  document.querySelectorAll(".theme-card").forEach(function (card) {
    var radio = card.querySelector('input[name="theme"]');
    var on = card.dataset.theme === theme;
    if (radio) radio.checked = on;
    card.classList.toggle("selected", on);
  });
}

function onThemePicked(ev) {
  var radio = ev.target;
  if (!radio || radio.name !== "theme" || !radio.checked) return;
  applyTheme(themeChoice(radio.value));
  syncThemeCards();
}

// ---- skins on this page ----

function applySkinCss(css) {
  var old = document.getElementById("kskin");
  if (old && old.parentNode) old.parentNode.removeChild(old);
  if (typeof css !== "string" || css === "") return;
  var style = document.createElement("style");
  style.id = "kskin";
  style.textContent = css;
  document.head.appendChild(style);
}

function applySkinId(id) {
  var attr = skinAttrFor(id);
  if (attr) document.documentElement.setAttribute("data-skin", attr);
  else document.documentElement.removeAttribute("data-skin");
}

// ---- the lists ----

function markChoices(list) {
  var ids = list.entries.map(function (e) { return String(e.id); });
  list.pending = markedId(list.pending, ids);
  $(list.listId).querySelectorAll('input[name="' + list.radioName + '"]').forEach(function (radio) {
    radio.checked = radio.value === list.pending;
  });
}

function syncSkinRadio() { markChoices(skinChoices); }
function syncPillRadio() { markChoices(pillChoices); }

function swatchNode(swatch) {
  var box = make("span", "skin-prev");
  box.title = swatch.theme === "light" ? "светлая" : "тёмная";
  box.style.setProperty("--prev-bg", swatch.bg);
  box.style.setProperty("--prev-accent", swatch.accent);
  box.appendChild(make("span", "skin-prev-dot"));
  return box;
}

function choiceRow(list, entry, withPreview) {
  var row = make("label", "row skin-row");
  var radio = make("input");
  radio.type = "radio";
  radio.name = list.radioName;
  radio.value = String(entry.id);
  row.appendChild(radio);
  row.appendChild(make("span", "skin-name", entry.name == null || entry.name === "" ? entry.id : entry.name));
  row.appendChild(make("span", "skin-meta mono", rowMetaText(entry)));
  if (withPreview) {
    var previews = make("span", "skin-previews");
    previewSwatches(entry.preview).forEach(function (s) { previews.appendChild(swatchNode(s)); });
    row.appendChild(previews);
  }
  return row;
}

function renderChoices(list, withPreview) {
  var box = $(list.listId);
  box.textContent = "";
  list.entries.forEach(function (entry) {
    if (entry && typeof entry === "object" && entry.id != null) box.appendChild(choiceRow(list, entry, withPreview));
  });
  markChoices(list);
}

async function loadChoices(list, command, withPreview) {
  try {
    var entries = await invoke(command);
    list.entries = Array.isArray(entries) ? entries.filter(function (e) { return e && typeof e === "object" && e.id != null; }) : [];
    renderChoices(list, withPreview);
  } catch (e) {
    // an undecorated list stays empty; the rest of the tab keeps working
  }
  list.requested = true;
  if (list.entries.length) markChoices(list);
}

function loadSkins() { return loadChoices(skinChoices, "cmd_list_skins", true); }
function loadPillDesigns() { return loadChoices(pillChoices, "cmd_list_pill_designs", false); }

// What the back end holds for a list (newest_answers.js) goes on screen:
// the mark and, for skins, the page's colours.
function drawHeldChoice(list, held) {
  list.pending = held.id;
  markChoices(list);
  if (list === skinChoices && held.id in skinCssById) {
    applySkinCss(skinCssById[held.id]);
    applySkinId(held.id);
  }
}

// The stylesheet of every skin the page has worn, by id: the one the back
// end put in at load, then each pick's answer.
var skinCssById = Object.create(null);

function rememberInjectedSkin() {
  var style = document.getElementById("kskin");
  var id = document.documentElement.getAttribute("data-skin") || "default";
  skinCssById[id] = style ? style.textContent : "";
}

// The settings arrived: their choices are what the back end holds, unless
// a pick answered after the load was asked (`picks`); they are shown unless
// a pick is still on its way, whose answer marks the list.
function choicesFromConfig(cfg, picks) {
  [[skinChoices, cfg.skin], [pillChoices, cfg.pill_design]].forEach(function (c) {
    var list = c[0];
    var seen = answers.learn(picks, list.state, { id: pendingFromConfig(c[1]) });
    if (!seen.draw) return;
    list.pending = seen.held.id;
    if (list.requested) markChoices(list);
  });
}

// Asks the back end again for the stored choices (a pick failed while the
// page did not know them yet).
async function reloadChoices() {
  var picks = answers.watch([skinChoices.state, pillChoices.state]);
  try {
    var cfg = await invoke("cmd_get_config");
    if (cfg && typeof cfg === "object") choicesFromConfig(cfg, picks);
  } catch (e) {
    // the marks stay as they are
  }
}

// ---- picking ----

// Every pick is a write: each answer, also one for an earlier pick, tells
// what the back end now holds. The newest pick's answer, or the last one
// on its way, puts that on screen; a failed newest pick flashes its reason.
async function pickChoice(list, command, id, confirmed) {
  list.pending = id;
  var o = await answers.write(list.state, invoke(command, { id: id }), confirmed);
  if (o.draw) drawHeldChoice(list, o.held);
  if (o.reload) reloadChoices();
  if (!o.ok && o.newest) flashSaveResult("Ошибка: " + errText(o.error));
}

function pickSkin(id) {
  return pickChoice(skinChoices, "cmd_set_skin", id, function (answer) {
    var a = answer && typeof answer === "object" ? answer : {};
    var held = typeof a.id === "string" && a.id !== "" ? a.id : id;
    skinCssById[held] = typeof a.css === "string" ? a.css : "";
    return { id: held };
  });
}

function pickPillDesign(id) {
  return pickChoice(pillChoices, "cmd_set_pill_design", id, function () { return { id: id }; });
}

function onChoicePicked(list, pick) {
  return function (ev) {
    var radio = ev.target;
    if (!radio || radio.name !== list.radioName || !radio.checked) return;
    pick(radio.value);
  };
}

settingsPart({
  wire: function () {
    document.querySelector(".theme-grid").addEventListener("change", onThemePicked);
    $("skin_list").addEventListener("change", onChoicePicked(skinChoices, pickSkin));
    $("pd_list").addEventListener("change", onChoicePicked(pillChoices, pickPillDesign));
    syncThemeCards();
    rememberInjectedSkin();
    configHooks.push(choicesFromConfig);
  },
  start: [
    { at: 60, run: function () { loadSkins(); loadPillDesigns(); } }
  ]
});
