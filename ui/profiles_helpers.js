// Pure rules of the style-profile editor. normalizeVariant folds a trigger
// word exactly as the back end folds the first words of a dictation, so the
// editor counts and compares variants the way they will be matched.
"use strict";

var PROFILE_STRIP = ".,!?«»„\"- \u00A0";

function normalizeVariant(s) {
  var t = String(s == null ? "" : s);
  var a = 0, b = t.length;
  while (a < b && PROFILE_STRIP.indexOf(t[a]) >= 0) a++;
  while (b > a && PROFILE_STRIP.indexOf(t[b - 1]) >= 0) b--;
  return t.slice(a, b).toLowerCase().replace(/ё/g, "е");
}

function parseVariants(trigger) {
  return String(trigger == null ? "" : trigger).split(",").map(normalizeVariant).filter(function (v) { return v !== ""; });
}

function variantCount(trigger) { return parseVariants(trigger).length; }

function profileTitle(trigger) {
  var first = String(trigger == null ? "" : trigger).split(",")[0].trim();
  return first === "" ? "Новый профиль" : first;
}

function variantsLabel(n) {
  if (n === 0) return "нет вариантов";
  var d = n % 10, h = n % 100;
  if (d === 1 && h !== 11) return n + " вариант";
  if (d >= 2 && d <= 4 && !(h >= 12 && h <= 14)) return n + " варианта";
  return n + " вариантов";
}

function profileMatches(p, query) {
  var q = String(query == null ? "" : query).trim().toLowerCase();
  if (q === "") return true;
  var trigger = String((p && p.trigger) || "").toLowerCase();
  var prompt = String((p && p.prompt) || "").toLowerCase();
  return trigger.indexOf(q) >= 0 || prompt.indexOf(q) >= 0;
}

function collisionsBetween(profiles) {
  var owner = Object.create(null);
  var out = [];
  (profiles || []).forEach(function (p, index) {
    var seen = Object.create(null);
    parseVariants(p && p.trigger).forEach(function (v) {
      if (seen[v]) return;
      seen[v] = true;
      if (!(v in owner)) owner[v] = index;
      else if (owner[v] !== index) out.push({ variant: v, a: owner[v], b: index });
    });
  });
  return out;
}

function collisionsMessage(collisions, titles) {
  if (!collisions || collisions.length === 0) return "";
  var name = function (i) { return (titles && titles[i]) || "профиль " + (i + 1); };
  return "Пересекающиеся триггеры (сохранить можно, но сработает первый профиль): " +
    collisions.map(function (c) {
      return "«" + c.variant + "» — у " + name(c.a) + " и " + name(c.b) + ": сработает первый профиль";
    }).join("; ") + ".";
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = { normalizeVariant: normalizeVariant, parseVariants: parseVariants, variantCount: variantCount,
    profileTitle: profileTitle, variantsLabel: variantsLabel, profileMatches: profileMatches,
    collisionsBetween: collisionsBetween, collisionsMessage: collisionsMessage };
}
