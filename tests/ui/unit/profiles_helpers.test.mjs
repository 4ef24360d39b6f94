// The style-profile editor's pure rules.
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadScript } from "../load_script.mjs";

// Values made in the script's own context compared by their JSON form.
const same = (actual, expected, message) => assert.deepEqual(JSON.parse(JSON.stringify(actual)), expected, message);

const p = loadScript("profiles_helpers.js");

test("normalizeVariant folds as the back end does", () => {
  for (const [raw, folded] of [
    ["«Заметку»!", "заметку"], ["  ЁЛКА.", "елка"], ["\u00A0-„Письмо\"?", "письмо"], ["...", ""],
    ["мир-труд", "мир-труд"], ["a,b", "a,b"], ["Ёж", "еж"], ["", ""],
  ]) assert.equal(p.normalizeVariant(raw), folded, raw);
});

test("variants, titles and counts", () => {
  const t = "Заметки, ЗАМЕТКА,  , «заметку»!";
  same(p.parseVariants(t), ["заметки", "заметка", "заметку"]);
  assert.equal(p.profileTitle(t), "Заметки");
  assert.equal(p.variantCount(" , ,, "), 0);
  assert.equal(p.profileTitle(" , ,"), "Новый профиль");
  assert.equal(p.profileTitle("  «Код» , x"), "«Код»");
  for (const [n, text] of [[0, "нет вариантов"], [1, "1 вариант"], [3, "3 варианта"], [5, "5 вариантов"], [11, "11 вариантов"],
    [12, "12 вариантов"], [21, "21 вариант"], [22, "22 варианта"], [112, "112 вариантов"], [111, "111 вариантов"], [104, "104 варианта"]])
    assert.equal(p.variantsLabel(n), text);
});

test("profileMatches searches the raw trigger and prompt", () => {
  const prof = { trigger: "Письмо", prompt: "Деловой СТИЛЬ" };
  for (const [q, ok] of [["", true], ["  ", true], ["стиль", true], [" письмо ", true], ["заметка", false], ["ё", false]])
    assert.equal(p.profileMatches(prof, q), ok, q);
});

test("collisions name the first profile as the owner", () => {
  const profiles = [{ trigger: "Ёлка, ёлка" }, { trigger: "елка" }, { trigger: "код" }, { trigger: "«ЕЛКА», код" }];
  const c = p.collisionsBetween(profiles);
  same(c, [{ variant: "елка", a: 0, b: 1 }, { variant: "елка", a: 0, b: 3 }, { variant: "код", a: 2, b: 3 }]);
  assert.equal(p.collisionsMessage(c.slice(0, 1), ["Ёлка", ""]),
    "Пересекающиеся триггеры (сохранить можно, но сработает первый профиль): «елка» — у Ёлка и профиль 2: сработает первый профиль.");
  assert.equal(p.collisionsMessage([], []), "");
  same(p.collisionsBetween([{ trigger: "a, a" }]), []);
});
