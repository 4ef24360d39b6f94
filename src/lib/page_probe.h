// FOR TESTS ONLY: lets a test drive the real windows' pages, switched on with
// the environment variable TALVANE_PAGE_PROBE=1 and off otherwise.
//
// The test drops a request file $HOME/page-probe/<id>.req (written under
// another name and renamed into place; <id> is letters, digits, '-', '_'):
//   first line "eval <window>", "show <window>" or "hide <window>";
//   for eval, the rest is a JavaScript expression (or statements: the value
//   of the last one counts), evaluated in that window's page and awaited
//   when it is a promise.
// The answer is $HOME/page-probe/<id>.json (the value as JSON; "null" for
// show and hide) or $HOME/page-probe/<id>.err (the error text), each
// renamed into place whole. The page hands the value back through the
// script bridge with cmd_page_probe_result, a command that exists only
// while the switch is on. tests/integration/page_probe.sh has the shell
// side (page_eval, page_show, page_hide).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/app_handle.h"

namespace talvane {

struct Command;

bool page_probe_enabled();
// cmd_page_probe_result {id, ok, text}: writes the answer of request <id>.
void add_page_probe_commands(std::vector<Command>& table);
// Starts the thread that watches $HOME/page-probe for requests.
void start_page_probe(AppHandle app);

// The script that evaluates `expression` in a page and reports back (for tests).
std::string page_probe_script(std::string_view id, std::string_view expression);

}  // namespace talvane
