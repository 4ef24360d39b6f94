// The application-updates area's pure rules: version order, the change
// list, the card's line and the progress text.
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadScript } from "../load_script.mjs";

const same = (actual, expected, message) => assert.deepEqual(JSON.parse(JSON.stringify(actual)), expected, message);

const u = loadScript("update_helpers.js");

test("updIsNewer: numeric parts, a leading v, missing parts as 0, suffixes ignored", () => {
  for (const [a, b, newer] of [
    ["1.18.0", "1.17.10", true], ["v1.17.10", "1.17.7", true], ["1.17.7", "1.17.10", false],
    ["1.17", "1.17.0", false], ["1.17.0", "1.17", false], ["2.0.0-beta", "2.0.0", false], ["2.0.0-beta", "1.99.99", true],
    ["V2", "1.9.9", true], ["1.2.3.9", "1.2.3", false], ["x.y", "0.0.0", false], ["1.10.0", "1.9.0", true],
    ["", "0.0.1", false], [null, "0.0.0", false],
  ]) assert.equal(u.updIsNewer(a, b), newer, `${a} > ${b}`);
});

test("changelogUrl: the endpoint's folder on the same host", () => {
  for (const [endpoint, url] of [
    ["https://upd.example:8447/updates/latest.json", "https://upd.example:8447/updates/CHANGELOG.md"],
    ["https://upd.example/latest.json", "https://upd.example/CHANGELOG.md"],
    ["https://upd.example/u/", "https://upd.example/u/CHANGELOG.md"],
    ["latest.json", null], ["", null], [null, null],
  ]) assert.equal(u.changelogUrl(endpoint), url, String(endpoint));
});

const changelog = [
  "# Changelog", "- before any heading", "",
  "## [1.17.7] — 2026-09-01", "- old fix",
  "## [1.19.0] – 2026-12-01", "* new engine", "  - faster start", "text that is not an item", "-not an item",
  "##[1.18.0]", "- second", "-   ", "",
  "## [1.18.5] --- ", "- dashes without a date",
  "## 1.20.0 — no brackets", "- belongs to 1.18.5",
].join("\r\n");

test("parseChangelog: headings with or without dates, items, other lines dropped", () => {
  same(u.parseChangelog(changelog), [
    { version: "1.17.7", date: "2026-09-01", items: ["old fix"] },
    { version: "1.19.0", date: "2026-12-01", items: ["new engine", "faster start"] },
    { version: "1.18.0", date: "", items: ["second"] },
    { version: "1.18.5", date: "", items: ["dashes without a date", "belongs to 1.18.5"] },
  ]);
  same(u.parseChangelog("## [2.0.0] - 2027-01-02\n- a\n"), [{ version: "2.0.0", date: "2027-01-02", items: ["a"] }]);
  same(u.parseChangelog(""), []);
});

test("changelogSince: newer than the running version, newest first", () => {
  same(u.changelogSince(changelog, "1.17.7").map((s) => s.version), ["1.19.0", "1.18.5", "1.18.0"]);
  same(u.changelogSince(changelog, "1.19.0"), []);
  assert.equal(u.changelogHeading({ version: "1.18.0", date: "" }), "1.18.0");
  assert.equal(u.changelogHeading({ version: "1.18.0", date: "2026-10-14" }), "1.18.0 — 2026-10-14");
});

test("updCardInfo: the date's first ten characters when there is one", () => {
  assert.equal(u.updCardInfo({ version: "1.18.0", pub_date: "2026-03-01 8:05:00.0 +00:00:00" }),
    "Доступна версия 1.18.0 от 2026-03-01 (~22 МБ)");
  assert.equal(u.updCardInfo({ version: "1.18.0", pub_date: null }), "Доступна версия 1.18.0 (~22 МБ)");
  assert.equal(u.updCardInfo({ version: "1.18.0" }), "Доступна версия 1.18.0 (~22 МБ)");
});

test("updProgressView: megabytes with one decimal, percent capped, unknown total", () => {
  for (const [d, t, pct, text] of [
    [3565158, null, 0, "скачано 3.4 МБ (0%)"],
    [1048576, 4194304, 25, "скачано 1.0 из 4.0 МБ (25%)"],
    [5000000, 4194304, 100, "скачано 4.8 из 4.0 МБ (100%)"],
    [1, 3, 33, "скачано 0.0 из 0.0 МБ (33%)"],
    [undefined, undefined, 0, "скачано 0.0 МБ (0%)"],
    [10, 0, 0, "скачано 0.0 МБ (0%)"],
  ]) same(u.updProgressView(d, t), { pct, text }, `${d}/${t}`);
});

test("updInstallView: none, the page's own start, the progress, the finished download", () => {
  assert.equal(u.updInstallView(null), null);
  for (const [install, pct, text] of [
    [{ phase: "starting" }, 0, "скачано 0 из ? МБ"],
    [{ phase: "downloading", downloaded: 1048576, total: 4194304 }, 25, "скачано 1.0 из 4.0 МБ (25%)"],
    [{ phase: "downloading", downloaded: 3565158, total: null }, 0, "скачано 3.4 МБ (0%)"],
    [{ phase: "finished" }, 100, "Готово. Перезапускаю…"],
  ]) same(u.updInstallView(install), { pct, text }, JSON.stringify(install));
});
