// The real desktop back end: GTK 3 + WebKitGTK 4.1 on X11, the Ayatana
// tray indicator and libnotify. Pages are served from the context's page
// table through the "talvane" URI scheme; both views share one persistent
// website-data store under the user's data directory.
#pragma once

#include <functional>
#include <memory>

#include "platform/shell/shell.h"

namespace talvane::shell {

// Opens the display; must be called on the thread that will run the loop.
Result<std::unique_ptr<Shell>> make_gtk_shell(AppContext context);

// Runs `work` once on the thread of GTK's main loop; callable from any thread.
void post_to_main_loop(std::function<void()> work);

}  // namespace talvane::shell
