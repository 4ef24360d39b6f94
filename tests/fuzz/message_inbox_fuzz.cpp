// The reader of message_inbox.json on any file content.
// Each input is written to a state file and read back, so CI gives it
// fewer new inputs (fuzz-ci-runs: 2000).
#include "blocks/messages/inbox.h"
#include "state_file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  talvane::fuzz::put_state_file("message_inbox.json", data, size);
  (void)talvane::load_inbox(talvane::fuzz::state_dir());
  return 0;
}
