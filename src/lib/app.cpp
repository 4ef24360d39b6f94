#include "lib/app.h"

namespace talvane {

// The desktop shell plugs in here; until then the application only sets up
// its log and ends.
int run() { return 0; }

}  // namespace talvane
