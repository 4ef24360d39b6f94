// SkinRegistry: the skins and pill designs compiled into the application
// that passed verification, built once on first use. Every skin and
// pill-design operation of the back end looks them up here.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "blocks/skins/container.h"

namespace talvane::skins {

// One built-in container: its table name and its bytes.
struct BuiltinContainer {
  std::string name;
  std::string_view bytes;
};

// The application's table: ocean, sunset, lamp.
std::vector<BuiltinContainer> builtin_containers();

struct ResolvedDesign {
  PillDesignPackage package;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
};

class SkinRegistry {
 public:
  struct Entry {
    SkinMeta meta;
    std::string payload;
    // Checked content only: a skin's stylesheet text or a design's package.
    mutable std::mutex cache_lock;
    mutable std::optional<std::string> css;
    mutable std::optional<PillDesignPackage> package;
  };

  // The registry is built at the first locked use, from `load`.
  explicit SkinRegistry(std::function<std::vector<BuiltinContainer>()> table, crypto::PublicKey key);

  Result<std::string> resolve_skin_css(std::string_view id) const;
  Result<ResolvedDesign> resolve_pill_design(std::string_view id) const;
  // Under the registry lock: `visit` for each entry of `kind`, in table order.
  void for_each(std::string_view kind, const std::function<void(const Entry&)>& visit) const;
  bool has(std::string_view id, std::string_view kind) const;
  // The body of the warm-up thread: builds the registry and logs the counts.
  void warm() const;

 private:
  const std::vector<std::unique_ptr<Entry>>& entries() const;  // call with lock_ held
  const Entry* find(std::string_view id, std::string_view kind) const;

  std::function<std::vector<BuiltinContainer>()> table_;
  crypto::PublicKey key_;
  mutable std::mutex lock_;
  mutable bool built_ = false;
  mutable std::vector<std::unique_ptr<Entry>> entries_;
};

// The application's registry (the built-in table under the built-in key).
const SkinRegistry& skin_registry();

void warm_skin_registry();

}  // namespace talvane::skins
