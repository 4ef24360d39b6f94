// FOR TESTS ONLY: the integration test's probe, switched on with the
// environment variable TALVANE_SHELL_PROBE=1 and off otherwise.
//
// When the settings page has loaded, the probe script is run in it: it
// calls a known and an unknown command and a framework operation that the
// pages may not use, listens for an event that the back end then sends,
// reads and then sets a local-storage key (so a second run shows whether
// local storage survives a restart), and logs what happened as
// "[probe] …" lines. It then waits until the file $HOME/probe-hotkeys
// exists, checks a few key combinations with cmd_check_hotkey, waits until
// $HOME/probe-release exists, chooses the skin "sunset" and asks the
// application to exit (cmd_exit).
// The main hotkey's presses and releases are logged too. The test reads
// the log.
#pragma once

#include <string_view>
#include <vector>

#include "platform/shell/shell.h"

namespace talvane {

struct Command;
struct BlockSeams;

bool shell_probe_enabled();
// The probe's commands: cmd_probe_log, cmd_probe_emit, cmd_probe_wait_file.
void add_shell_probe_commands(std::vector<Command>& table);
// Logs "[probe] хоткей: нажат" / "[probe] хоткей: отпущен" before the main
// hotkey's handler runs.
void install_shell_probe_seams(BlockSeams& seams);
std::string_view shell_probe_script();
// Logs "[probe] скин PAGE: ID --bg, стилей N" from the page it runs in.
std::string_view shell_probe_skin_script();

}  // namespace talvane
