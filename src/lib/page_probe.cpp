/*
 * Carries out a test's request files against the application's windows. A polling thread reads and
 * removes each request, and serve parses it and moves on to the main thread. Show, hide and
 * failures are answered there; an eval that started is answered later, when its script calls
 * cmd_page_probe_result. That command must therefore be in the table before an eval can complete.
 * The request's id links these steps and names the answer file.
 */
#include "lib/page_probe.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "lib/commands.h"
#include "lib/log.h"
#include "lib/panic.h"
#include "lib/paths.h"
#include "lib/switches.h"
#include "platform/fs.h"

namespace talvane {
namespace {

namespace stdfs = std::filesystem;

std::optional<stdfs::path> probe_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / "page-probe";
}

// One to 64 ASCII characters: "run-1" passes, "a.b" does not. With no dot or slash, the id stays a
// single file name and the extension added to it is unambiguous.
bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Writes <id>.json or <id>.err whole (under a temporary name first).
void write_answer(std::string_view id, bool ok, std::string_view text) {
  auto dir = probe_dir();
  if (!dir || !valid_id(id)) return;
  const stdfs::path target = *dir / fmt::format("{}.{}", id, ok ? "json" : "err");
  if (auto written = fs::replace_file(target, text, {.flush = false}); !written)
    logf("page-probe", "ответ {} не записан: {}", id, written.error().os_message);
}

CommandResult probe_result(const AppHandle&, const std::string& id, bool ok, const std::string& text) {
  // Checked here too because write_answer returns silently on a bad id, while the page should get
  // an error.
  if (!valid_id(id)) return std::unexpected(std::string("неверный номер запроса"));
  write_answer(id, ok, text);
  return json::Ordered(nullptr);
}

// Carries out one request on the main thread.
void serve(AppHandle app, const std::string& id, const std::string& request) {
  // "eval main", a newline and "1+1" give the verb "eval", the label "main" and the body "1+1".
  // Without a newline `eol` is npos, and substr then takes the whole text as the head.
  const std::size_t eol = request.find('\n');
  const std::string head = request.substr(0, eol);
  // The npos test matters: npos + 1 wraps to 0, which would make the whole request the body. The
  // label below needs the same test.
  const std::string body = eol == std::string::npos ? std::string() : request.substr(eol + 1);
  const std::size_t space = head.find(' ');
  const std::string verb = head.substr(0, space);
  const std::string label = space == std::string::npos ? std::string() : head.substr(space + 1);
  // The strings are captured by copy, because the watcher's own may be gone when the main thread
  // runs this.
  app.shell().run_on_main([app, id, verb, label, body] {
    shell::Window* window = get_window(app, label);
    if (!window) return write_answer(id, false, fmt::format("нет окна «{}»", label));
    shell::Result<void> done;
    if (verb == "eval") done = window->eval(page_probe_script(id, body));
    else if (verb == "show") done = window->show();
    else if (verb == "hide") done = window->hide();
    else return write_answer(id, false, fmt::format("неизвестный запрос «{}»", verb));
    if (!done) return write_answer(id, false, done.error());
    // A successful eval has only started the script; its value comes through probe_result, so
    // answering here would put "null" in its place.
    if (verb != "eval") write_answer(id, true, "null");
  });
}

void watch(AppHandle app, stdfs::path dir) {
  for (;;) {
    std::error_code ec;
    // With the error code, a directory that cannot be opened yields an empty round, and the next
    // round tries again.
    for (const auto& entry : stdfs::directory_iterator(dir, ec)) {
      const stdfs::path& path = entry.path();
      if (path.extension() != ".req") continue;
      const std::string id = path.stem().string();
      auto request = fs::read_file(path);
      // Removed once read, so that the next round, 50 ms later, does not serve it again.
      stdfs::remove(path, ec);
      if (!valid_id(id)) continue;
      if (!request) write_answer(id, false, request.error());
      else serve(app, id, *request);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

bool page_probe_enabled() {
  static const bool on = env_switch("TALVANE_PAGE_PROBE") == "1";
  return on;
}

void add_page_probe_commands(std::vector<Command>& table) {
  table.push_back({"cmd_page_probe_result", Runs::Main,
                   with_args<std::string, bool, std::string>({"id", "ok", "text"}, probe_result)});
}

void start_page_probe(AppHandle app) {
  auto dir = probe_dir();
  if (!dir) return log_line("page-probe", "нет домашнего каталога");
  if (auto made = fs::create_dirs(*dir); !made) return logf("page-probe", "{}", made.error());
  log_line("page-probe", "жду запросов");
  spawn_thread("page-probe", [app, dir = *dir] { watch(app, dir); }).detach();
}

// Doubled braces are literal ones for fmt; the two single pairs take the quoted id and the raw
// expression. The async function turns a thrown error into a rejection and lets a promise be
// awaited, so both end in `report`. The expression has its own line, so a trailing line comment
// cannot swallow the closing parenthesis. Values without a JSON form, such as undefined or a
// function, are reported as "null".
std::string page_probe_script(std::string_view id, std::string_view expression) {
  return fmt::format(R"JS((function () {{
  var bridge = window.__TALVANE__;
  var report = function (ok, text) {{ return bridge.invoke("cmd_page_probe_result", {{ id: {}, ok: ok, text: text }}); }};
  (async function () {{
    return (
{}
    );
  }})().then(function (value) {{
    var text;
    try {{ text = JSON.stringify(value === undefined ? null : value); }}
    catch (error) {{ return report(false, "значение не переводится в JSON: " + error); }}
    return report(true, text === undefined ? "null" : text);
  }}, function (error) {{
    return report(false, String(error && error.stack ? error + "\n" + error.stack : error));
  }});
}})();)JS",
                     json::quote(id), expression);
}

}  // namespace talvane
