// The desktop application.
#include "lib/app_main.h"

int main() {
  talvane::prepare_runtime();
  talvane::app_main();
}
