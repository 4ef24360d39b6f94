// The benchmark tab: one run of cmd_run_benchmark, its verdict and table.
"use strict";

var benchRunning = false;

function benchResultNodes(r) {
  var nodes = [];
  if (r.realtime_factor != null) {
    var rtf = make("div", "bench-rtf", fmt1(r.realtime_factor) + "×");
    rtf.appendChild(make("small", null, " реального времени"));
    nodes.push(rtf);
  }
  nodes.push(make("div", "bench-verdict", r.verdict || ""));
  if (r.recommendation) nodes.push(make("div", "bench-rec", r.recommendation));
  var table = make("table", "bench-details");
  benchRows(r).forEach(function (row) {
    var tr = make("tr");
    tr.appendChild(make("td", null, row[0]));
    tr.appendChild(make("td", null, row[1]));
    table.appendChild(tr);
  });
  nodes.push(table);
  if (r.transcript) {
    var d = make("details", "bench-transcript");
    d.appendChild(make("summary", null, "Расшифровка эталона"));
    d.appendChild(make("div", "bench-transcript-text", r.transcript));
    nodes.push(d);
  }
  return nodes;
}

// A run already in progress makes a second request (a click or the tray's
// run-bench) start nothing: one benchmark at a time.
async function runBench() {
  if (benchRunning) return;
  benchRunning = true;
  var button = $("btn_bench");
  var out = $("bench_out");
  button.disabled = true;
  setText(button, "⏳ Идёт тест…");
  out.textContent = "";
  out.appendChild(make("div", "bench-wait", "Загружаю модель с диска в память и прогоняю эталон…"));
  show(out, true);
  try {
    var r = await invoke("cmd_run_benchmark");
    out.textContent = "";
    benchResultNodes(r || {}).forEach(function (n) { out.appendChild(n); });
    $("bench_card").classList.add("done");
  } catch (e) {
    out.textContent = "";
    out.appendChild(make("div", "bench-error", "Ошибка: " + errText(e)));
  } finally {
    benchRunning = false;
    button.disabled = false;
    setText(button, "↻ Повторить тест");
  }
}

settingsPart({
  wire: function () {
    $("btn_bench").addEventListener("click", runBench);
    listenEvent("run-bench", function () { runBench(); });
  }
});
