// Application assembly: builds the desktop application and runs its event
// loop on the calling (main) thread.
#pragma once

#include "blocks/dictation/paste.h"
#include "lib/app_handle.h"
#include "platform/shell/shell.h"

namespace talvane {

// Builds the context, the shell and the hooks, runs the event loop, and
// ends the process with the exit code. Never returns.
[[noreturn]] void run();

// The hooks the application plugs into a shell: the command dispatcher,
// the page-load hook, the setup step, the close hook and the exit handler.
shell::Hooks application_hooks(AppHandle app);

// The clipboard and paste keystroke of the desktop (the GTK clipboard,
// Control+V through XTest) with the shell's run-on-main-thread; run keeps
// it in the managed state for the dictation and the file job.
PasteDesk desktop_paste_desk(shell::Shell& shell);

// Keeps the settings window alive: a close request of `main` hides it.
// Returns true when the close was prevented.
bool hide_main_on_close(shell::Window& window);

// Every page-load notification of every window.
void on_page_load(AppHandle app, shell::Window& window, shell::PageLoad event);

// The exit event, when the event loop has ended: stores the pill's
// position, once the application has got past its start-up checks.
void on_exit(AppHandle app, int code);

}  // namespace talvane
