// The language-model service tab: address, key and the service's models.
"use strict";

var currentModel = "";  // the stored model after a settings load, then every choice in the select
var modelListShown = false;  // the select holds a list the service answered
var keyFromStore = false;  // the key field shows the stored key, fetched for display
var keyTimer = null;
var KEY_PLACEHOLDER_SET = "•••••••• (задан — пусто = не менять)";
var KEY_PLACEHOLDER_EMPTY = "вставьте ключ — он уйдёт в системное хранилище";

function showCurrentModel() { setText("model_current", currentModel || "— не выбрана —"); }

function setCurrentModel(model) {
  currentModel = model;
  showCurrentModel();
}

// What a save sends as the model: the select's choice once a list is in
// it; while the list loads (or could not be loaded) the select holds no
// model, and the current one is kept.
function modelForSave() { return modelListShown ? $("model").value : currentModel; }

function singleOption(select, text) {
  select.textContent = "";
  var o = make("option", null, text);
  o.value = "";
  select.appendChild(o);
}

// Fills the model list. The answer of a request that a newer one has
// overtaken is dropped, and the call then answers false.
async function loadModels(baseUrl, apiKey) {
  if (!baseUrl) return true;
  var request = answers.ask("model-list");
  var select = $("model");
  modelListShown = false;
  setText("api_models_state", "(загружаю список…)");
  singleOption(select, "…");
  try {
    var list = await answers.take(request, invoke("cmd_list_models", { baseUrl: baseUrl, apiKey: apiKey ? apiKey : null }));
    if (!Array.isArray(list) || list.length === 0) throw new Error("пусто");
    select.textContent = "";
    list.forEach(function (name) {
      var o = make("option", null, modelOptionText(String(name)));
      o.value = String(name);
      select.appendChild(o);
    });
    if (list.indexOf(currentModel) >= 0) select.value = currentModel;
    modelListShown = true;
    setText("api_models_state", "(" + list.length + " шт.)");
  } catch (e) {
    if (isSuperseded(e)) return false;
    singleOption(select, "— не удалось загрузить —");
    setText("api_models_state", "(ошибка: " + errText(e).slice(0, 80) + ")");
  }
  return true;
}

function showKeyState(hasKey) {
  var badge = $("key_state");
  badge.classList.toggle("badge-ok", hasKey);
  badge.classList.toggle("badge-muted", !hasKey);
  setText(badge, hasKey ? "ключ настроен" : "ключ не задан");
  $("api_key").placeholder = hasKey ? KEY_PLACEHOLDER_SET : KEY_PLACEHOLDER_EMPTY;
  keyFromStore = false;
}

// The list for the stored model after a settings load (the load has made
// it the current model), asked for when a key is stored and a model is set;
// a model the user chose after the load was asked (`edits`) stays chosen.
async function showStoredModel(load, edits, hasKey) {
  var model = currentModel;
  if (!hasKey || !model) return;
  if (!(await loadModels(String($("base_url").value || "").trim(), null))) return;
  if (!answers.current(load, "form-extras") || !answers.current(edits, fieldState("model"))) return;
  var select = $("model");
  var present = Array.prototype.some.call(select.options, function (o) { return o.value === model; });
  if (!present) {
    var o = make("option", null, model + " (из настроек)");
    o.value = model;
    select.appendChild(o);
  }
  select.value = model;
}

function onKeyInput() {
  keyFromStore = false;
  answers.touch("key-field");
  if (keyTimer) clearTimeout(keyTimer);
  keyTimer = setTimeout(function () {
    keyTimer = null;
    var key = $("api_key").value.trim();
    if (key.length > 10) loadModels($("base_url").value.trim(), key);
  }, 600);
}

// The stored key shown in the field was not typed: it is not sent along,
// so it never goes to an address other than the one it was stored for.
function onBaseChange() {
  var key = keyFromStore ? "" : $("api_key").value.trim();
  loadModels($("base_url").value.trim(), key === "" ? null : key);
}

function onModelChange() {
  currentModel = $("model").value.trim();
  showCurrentModel();
}

function showKeyField(shown) {
  var eye = $("key_eye");
  $("api_key").type = shown ? "text" : "password";
  setText(eye, shown ? "🙈" : "👁");
  eye.title = shown ? "Скрыть" : "Показать";
}

// Typing, another click and a save or deletion supersede a stored key on
// its way to the field.
async function toggleKeyEye() {
  var field = $("api_key");
  var request = answers.ask("key-field");
  if (field.type === "password") {
    if (field.value === "") {
      var stored = "";
      try {
        stored = await answers.take(request, invoke("cmd_get_api_key"));
      } catch (e) {
        if (isSuperseded(e)) return;
        stored = "";
      }
      if (typeof stored === "string" && stored !== "") { field.value = stored; keyFromStore = true; }
    }
    showKeyField(true);
  } else {
    if (keyFromStore) { field.value = ""; keyFromStore = false; }
    showKeyField(false);
  }
}

// After a save or a deletion: the field empty and hidden again.
function resetKeyField() {
  answers.touch("key-field");
  keyFromStore = false;
  $("api_key").value = "";
  showKeyField(false);
}

function deleteKey() { changeSettings("cmd_clear_api_key", {}); }

settingsPart({
  wire: function () {
    $("api_key").addEventListener("input", onKeyInput);
    $("base_url").addEventListener("change", onBaseChange);
    $("model").addEventListener("change", onModelChange);
    $("key_eye").addEventListener("click", toggleKeyEye);
    $("btn_key_del").addEventListener("click", deleteKey);
  }
});
