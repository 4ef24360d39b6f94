// Another X client for the shell's integration test, grabbing a key
// combination on the root window the way the application does.
// Usage: x11_hold_key <combination>        grabs it, prints "held", and keeps
//                                          it until standard input closes
//        x11_hold_key --try <combination>  grabs it and lets go at once;
//                                          exit code 0 when it was free
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/x11_shortcuts.h"

int main(int argc, char** argv) {
  const bool just_try = argc == 3 && std::strcmp(argv[1], "--try") == 0;
  if (argc != 2 && !just_try) {
    std::fprintf(stderr, "usage: %s [--try] <combination>\n", argv[0]);
    return 2;
  }
  auto shortcut = talvane::parse_shortcut(argv[argc - 1]);
  if (!shortcut) {
    std::fprintf(stderr, "%s\n", shortcut.error().c_str());
    return 2;
  }
  auto keys = talvane::X11Shortcuts::open([](std::function<void()> work) { work(); });
  if (!keys) {
    std::fprintf(stderr, "%s\n", keys.error().c_str());
    return 2;
  }
  if (auto held = (*keys)->register_shortcut(*shortcut, [](talvane::KeyState) {}); !held) {
    std::fprintf(stderr, "%s\n", held.error().c_str());
    return 1;
  }
  if (just_try) return 0;
  std::printf("held\n");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}
