// Keys and signatures made by Debian's minisign program at test time: the
// independent signer the updater's checks are measured against.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/crypto.h"
#include "support/run_program.h"
#include "support/temp_home.h"

namespace talvane::testing {

inline const std::string kMinisign = "/usr/bin/minisign";

struct MinisignKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  // What the updater's configuration holds: Base64 of the whole key file.
  std::string public_base64() const { return crypto::base64_encode(read_text(public_file)); }
};

// A key pair without a password in `dir`, named `name`.pub and `name`.key.
inline MinisignKey make_minisign_key(const std::filesystem::path& dir, const std::string& name) {
  MinisignKey key{dir / (name + ".pub"), dir / (name + ".key")};
  auto run = run_program(kMinisign, {"-G", "-f", "-W", "-p", key.public_file.string(), "-s", key.secret_file.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  return key;
}

// The .minisig text of `file`; `legacy` makes an "Ed" signature of the
// file itself instead of an "ED" signature of its hash.
inline std::string minisign_sign(const MinisignKey& key, const std::filesystem::path& file,
                                 const std::string& trusted_comment, bool legacy = false) {
  std::filesystem::path sig = file.string() + ".minisig";
  std::vector<std::string> args{"-S", "-s", key.secret_file.string(), "-m", file.string(), "-x", sig.string(),
                                "-t", trusted_comment};
  if (legacy) args.insert(args.begin() + 1, "-l");
  auto run = run_program(kMinisign, args);
  EXPECT_EQ(run.status, 0) << run.err;
  return read_text(sig);
}

}  // namespace talvane::testing
