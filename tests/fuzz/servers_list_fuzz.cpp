// servers.json, the publisher's signed list of update endpoints: refused or
// read, never a crash; an accepted list holds only trimmed https addresses.
#include <cstdint>

#include "blocks/publisher/server_list.h"
#include "fuzz/fuzz_support.h"
#include "platform/text.h"

using namespace talvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto list = parse_servers_list(fuzz::as_text(data, size));
  if (!list) {
    fuzz::require(list.error().starts_with("servers.json"));
    return 0;
  }
  fuzz::require(!list->servers.empty());
  for (const auto& entry : list->servers) {
    fuzz::require(entry.starts_with("https://"));
    fuzz::require(text::trim(entry).size() == entry.size());
  }
  return 0;
}
