// The polishing tab: the main switch, the mode with its punctuation-model
// warning, idle unloading, and the style-profile editor.
"use strict";

var pcsInstalled = null;  // unknown until asked once
var pcsAsked = null;

function refreshPolishCaption() {
  setText("polish_state", $("polish_enabled").checked ? "Включена" : "Выключена");
}

function checkPcsWarning() {
  if ($("polish_mode").value !== "pcs") { show("pcs_missing_warn", false); return Promise.resolve(); }
  if (!pcsAsked) {
    pcsAsked = invoke("cmd_pcs_status").then(
      function (s) { pcsInstalled = !(s && s.installed === false); },
      function () { pcsInstalled = true; });
  }
  return pcsAsked.then(function () {
    show("pcs_missing_warn", $("polish_mode").value === "pcs" && pcsInstalled === false);
  });
}

function onModeChange() {
  var mode = $("polish_mode").value;
  if (mode === "off") $("polish_enabled").checked = false;
  else $("polish_enabled").checked = true;
  refreshPolishCaption();
  checkPcsWarning();
}

// ---- profile cards ----

function profileCards() { return Array.prototype.slice.call(document.querySelectorAll("#profiles .profile-card")); }

function cardProfile(card) {
  return { trigger: card.querySelector(".pf-trigger").value, prompt: card.querySelector(".pf-prompt").value };
}

function refreshCardChrome(card) {
  var trigger = card.querySelector(".pf-trigger").value;
  setText(card.querySelector(".pf-title"), profileTitle(trigger));
  setText(card.querySelector(".pf-count"), variantsLabel(variantCount(trigger)));
}

function labelledField(label, control) {
  var wrap = make("label", "field");
  wrap.appendChild(make("span", "field-label", label));
  wrap.appendChild(control);
  return wrap;
}

function makeProfileCard(p, open) {
  var card = make("details", "profile profile-card");
  card.open = !!open;
  var summary = make("summary", "pf-summary");
  summary.appendChild(make("span", "pf-title"));
  summary.appendChild(make("span", "pf-count"));
  card.appendChild(summary);

  var body = make("div", "pf-body");
  var trigger = make("input", "pf-trigger");
  trigger.type = "text";
  trigger.placeholder = "заметки, заметка, заметку";
  trigger.title = "Несколько вариантов через запятую; сверяется с первым или вторым словом диктовки";
  trigger.spellcheck = false;
  trigger.value = p.trigger == null ? "" : String(p.trigger);
  var prompt = make("textarea", "pf-prompt");
  prompt.rows = 3;
  prompt.value = p.prompt == null ? "" : String(p.prompt);
  body.appendChild(labelledField("Триггеры (первое или второе слово)", trigger));
  body.appendChild(labelledField("Промпт стиля", prompt));

  var actions = make("div", "pf-actions");
  var del = make("button", "ghost pf-del", "✕ Удалить");
  del.type = "button";
  var confirm = twoStep(3000,
    function () { del.classList.add("armed"); setText(del, "Точно удалить?"); },
    function () { del.classList.remove("armed"); setText(del, "✕ Удалить"); });
  del.addEventListener("click", function () {
    if (!confirm.press()) return;
    card.remove();
    applyProfileFilter();
    warnProfileCollisions();
  });
  actions.appendChild(del);
  body.appendChild(actions);
  card.appendChild(body);

  var edited = function () { refreshCardChrome(card); applyProfileFilter(); warnProfileCollisions(); };
  trigger.addEventListener("input", edited);
  prompt.addEventListener("input", edited);
  refreshCardChrome(card);
  return card;
}

// `kept`: cards of the user's that follow the loaded ones.
function renderProfiles(list, kept) {
  var box = $("profiles");
  box.textContent = "";
  if (!list.length && !(kept && kept.length)) {
    box.appendChild(make("div", "empty-state", "Пока нет профилей"));
    refreshProfileMeta();
    warnProfileCollisions();
    return;
  }
  list.forEach(function (p) { box.appendChild(makeProfileCard(p || {}, false)); });
  (kept || []).forEach(function (card) { box.appendChild(card); });
  applyProfileFilter();
  warnProfileCollisions();
}

function searchText() { return $("pf_search").value; }

function applyProfileFilter() {
  var q = searchText();
  profileCards().forEach(function (card) { card.classList.toggle("pf-filtered", !profileMatches(cardProfile(card), q)); });
  refreshProfileMeta();
}

function refreshProfileMeta() {
  var cards = profileCards();
  var total = cards.length;
  var visible = cards.filter(function (c) { return !c.classList.contains("pf-filtered"); }).length;
  var searching = searchText().trim() !== "";
  setText("profiles_counter", total === 0 ? "Профилей: 0" : "Профилей: " + total + (searching ? " · найдено: " + visible : ""));
  show("profiles_none", searching && total > 0 && visible === 0);
  var empty = document.querySelector("#profiles .empty-state");
  if (empty) show(empty, total === 0);
}

function warnProfileCollisions() {
  var profiles = profileCards().map(cardProfile);
  var titles = profiles.map(function (p) { return profileTitle(p.trigger); });
  var msg = collisionsMessage(collisionsBetween(profiles), titles);
  setText("profiles_collisions", msg);
  show("profiles_collisions", msg !== "");
}

function addProfile() {
  var empty = document.querySelector("#profiles .empty-state");
  if (empty) empty.remove();
  $("pf_search").value = "";
  applyProfileFilter();
  var card = makeProfileCard({ trigger: "", prompt: "" }, true);
  $("profiles").appendChild(card);
  refreshProfileMeta();
  card.querySelector(".pf-trigger").focus();
  warnProfileCollisions();
}

function collectProfiles() {
  return profileCards().map(cardProfile).filter(function (p) { return p.trigger.trim() !== ""; });
}

settingsPart({
  wire: function () {
    $("polish_enabled").addEventListener("change", refreshPolishCaption);
    $("polish_mode").addEventListener("change", onModeChange);
    $("pf_search").addEventListener("input", applyProfileFilter);
    $("btn_add_profile").addEventListener("click", addProfile);
  }
});
