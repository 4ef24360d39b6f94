// The publisher's feed checker `herald`: its command line, reads and output.
// The program passes the built-in publisher key; tests pass their own.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace talvane::herald {

// `args` without the program name; returns the exit code.
int run(const std::vector<std::string>& args, std::string_view public_key_hex, std::ostream& out, std::ostream& err);

}  // namespace talvane::herald
