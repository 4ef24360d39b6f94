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

// The settings arrived: their choices become the pending ones, unless the
// user picked another after the load was asked (`picks`); that pick's own
// answer marks the list.
function choicesFromConfig(cfg, picks) {
  [[skinChoices, cfg.skin], [pillChoices, cfg.pill_design]].forEach(function (c) {
    var list = c[0];
    if (!answers.current(picks, list.state)) return;
    list.pending = pendingFromConfig(c[1]);
    if (list.requested) markChoices(list);
  });
}

// ---- picking ----

// Each pick asks anew: the answer for an earlier pick, success or failure,
// is dropped, so the page ends with the newest pick (or, when that fails,
// with the choice it showed before).
async function pickChoice(list, command, id, applied) {
  var request = answers.ask(list.state);
  try {
    applied(await answers.take(request, invoke(command, { id: id })));
    list.pending = id;
  } catch (e) {
    if (isSuperseded(e)) return;
    markChoices(list);
    flashSaveResult("Ошибка: " + errText(e));
  }
}

function pickSkin(id) {
  return pickChoice(skinChoices, "cmd_set_skin", id, function (answer) {
    var a = answer && typeof answer === "object" ? answer : {};
    applySkinCss(typeof a.css === "string" ? a.css : "");
    applySkinId(typeof a.id === "string" && a.id !== "" ? a.id : id);
  });
}

function pickPillDesign(id) {
  return pickChoice(pillChoices, "cmd_set_pill_design", id, function () {});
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
    configHooks.push(choicesFromConfig);
  },
  start: [
    { at: 60, run: function () { loadSkins(); loadPillDesigns(); } }
  ]
});
