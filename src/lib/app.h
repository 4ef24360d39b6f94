// Application assembly: builds the desktop application and runs its event
// loop on the calling (main) thread.
#pragma once

namespace talvane {

// Returns the process exit code once the application has exited.
int run();

}  // namespace talvane
