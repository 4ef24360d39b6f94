// Skins in tests: a signing key made at run time, containers built byte by
// byte or with the writer, a stylesheet and a design package that pass
// every check, and a registry over a table of such containers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "blocks/skins/container.h"
#include "blocks/skins/css.h"
#include "blocks/skins/registry.h"
#include "platform/crypto.h"

namespace talvane::testing {

class SkinKey {
 public:
  SkinKey() {
    crypto::random_bytes(seed_.data(), seed_.size());
    public_key_ = crypto::ed25519_keypair_from_seed(seed_).public_key;
  }
  const skins::Seed& seed() const { return seed_; }
  const crypto::PublicKey& public_key() const { return public_key_; }
  std::string public_hex() const {
    return crypto::to_hex(std::string_view(reinterpret_cast<const char*>(public_key_.data()), 32));
  }
  std::string seed_base64() const {
    return crypto::base64_encode(std::string_view(reinterpret_cast<const char*>(seed_.data()), 32));
  }
  // Signs raw bytes the way a container is signed: the 64 bytes appended.
  std::string sign(std::string body) const {
    const auto pair = crypto::ed25519_keypair_from_seed(seed_);
    const auto sig = crypto::sign_detached(body, pair.secret_key);
    return body + std::string(reinterpret_cast<const char*>(sig.data()), sig.size());
  }

 private:
  skins::Seed seed_{};
  crypto::PublicKey public_key_{};
};

// The header of a container: magic, version, flags, metadata length.
inline std::string container_header(std::uint32_t meta_length, std::uint32_t version = 1, std::uint16_t flags = 0,
                                    std::string_view magic = "KWSC") {
  std::string out(magic);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(version >> (8 * i) & 0xff));
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>(flags >> (8 * i) & 0xff));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(meta_length >> (8 * i) & 0xff));
  return out;
}

// A signed container of raw metadata text and payload.
inline std::string raw_container(const SkinKey& key, std::string_view meta, std::string_view payload) {
  return key.sign(container_header(static_cast<std::uint32_t>(meta.size())) + std::string(meta) +
                  std::string(payload));
}

// A stylesheet for `id` that passes every check; `light_extra` and
// `dark_extra` are added inside the blocks, `skip` names variables left out
// of the light block.
inline std::string skin_css(std::string_view id, std::string_view light_extra = "",
                            std::vector<std::string_view> skip = {}) {
  auto block = [&](bool dark) {
    std::string out;
    for (std::string_view name : skins::kSkinVariables) {
      bool skipped = false;
      for (auto s : skip) skipped = skipped || (!dark && s == name);
      if (!skipped) out += fmt::format("  --{}: {};\n", name, dark ? "#222" : "#eee");
    }
    return out;
  };
  return fmt::format("/* Talvane Skin\n   name: Тест {0}\n   author: Тестер\n   version: 2.5\n*/\n"
                     ":root[data-skin=\"{0}\"] {{\n{1}{2}}}\n"
                     ":root[data-skin=\"{0}\"][data-mode-dark] {{\n{3}}}\n",
                     id, block(false), light_extra, block(true));
}

inline constexpr std::string_view kDesignMarkup =
    R"(<div class="pd-root"><span data-role="label"></span><span data-role='time'></span>)"
    R"(<canvas class="w" data-role="wave"></canvas><div data-role="cancel"></div></div>)";
inline constexpr std::string_view kDesignCss = ".pd-root { inset: 0; }";
inline constexpr std::string_view kDesignJs = "(function () { return {}; })()";

inline skins::PillDesignPackage design_package() {
  return {std::string(kDesignMarkup), std::string(kDesignCss), std::string(kDesignJs)};
}

inline skins::SkinMeta skin_meta(std::string id) { return {id, "Имя", "Автор", "1.0", "skin", 0, 0}; }
inline skins::SkinMeta design_meta(std::string id, std::uint32_t w = 1672, std::uint32_t h = 340) {
  return {id, "Дизайн", "Автор", "1.2", "pillDesign", w, h};
}

inline std::string write(const SkinKey& key, const skins::SkinMeta& meta, std::string_view payload) {
  return skins::write_container(meta, payload, key.seed()).value();
}

// A registry over `table` (name, bytes) under `key`; the bytes are kept.
class TestRegistry {
 public:
  TestRegistry(const SkinKey& key, std::vector<std::pair<std::string, std::string>> table)
      : table_(std::move(table)),
        registry_(
            [this] {
              std::vector<skins::BuiltinContainer> out;
              for (const auto& [name, bytes] : table_) out.push_back({name, bytes});
              return out;
            },
            key.public_key()) {}
  const skins::SkinRegistry& operator*() const { return registry_; }
  const skins::SkinRegistry* operator->() const { return &registry_; }

 private:
  std::vector<std::pair<std::string, std::string>> table_;
  skins::SkinRegistry registry_;
};

}  // namespace talvane::testing
