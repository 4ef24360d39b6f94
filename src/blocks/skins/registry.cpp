/*
 * Holds the built-in containers that pass verification and hands out their contents by id and
 * kind. The first locked use reads the table, verifies each container and keeps the good ones;
 * payloads are checked later, when a skin or design is first resolved, and the checked form is
 * cached in its entry. Public operations take the registry lock before they reach the entries, and
 * the resolvers then take the entry's cache lock, in that order.
 */
#include "blocks/skins/registry.h"

#include "blocks/skins/css.h"
#include "blocks/skins/design.h"
#include "lib/embedded_files.h"
#include "lib/log.h"
#include "platform/text.h"

namespace talvane::skins {

// A name with no embedded file still gets a row, with empty bytes, so it goes through the reader
// like the others.
std::vector<BuiltinContainer> builtin_containers() {
  std::vector<BuiltinContainer> table;
  for (std::string_view name : {"ocean", "sunset", "lamp"}) {
    std::string_view bytes;
    const std::string path = fmt::format("/{}.kskin", name);
    for (const auto& file : embedded_skin_files())
      if (file.path == path) bytes = file.bytes;
    table.push_back({std::string(name), bytes});
  }
  return table;
}

SkinRegistry::SkinRegistry(std::function<std::vector<BuiltinContainer>()> table, crypto::PublicKey key)
    : table_(std::move(table)), key_(key) {}

const std::vector<std::unique_ptr<SkinRegistry::Entry>>& SkinRegistry::entries() const {
  if (built_) return entries_;
  // Set before the loop, so the table is read once even if no container is accepted. A rejected
  // container is logged and skipped, and the rest still load.
  built_ = true;
  for (const BuiltinContainer& pair : table_()) {
    auto container = read_container(pair.bytes, key_);
    if (!container) {
      logf("skins", "вшитый контейнер «{}» ОТКЛОНЁН: {}", pair.name, container.error());
      continue;
    }
    const SkinMeta& meta = container->meta;
    if (meta.id != pair.name) {
      logf("skins", "вшитый контейнер «{}»: id в метаданных «{}» не совпадает — пропускаю", pair.name, meta.id);
      continue;
    }
    // The standard skin and design cannot be shadowed by a container.
    if (meta.id == kDefaultId) {
      logf("skins", "вшитый контейнер «{}»: id «default» зарезервирован за стандартным оформлением — пропускаю",
           pair.name);
      continue;
    }
    logf("skins", "вшитый контейнер «{}» ({}, {}×{}): подпись издателя верна", meta.id, meta.kind, meta.w, meta.h);
    // Entries live on the heap because their mutex makes them impossible to move when the vector
    // grows; it also keeps their addresses stable.
    auto entry = std::make_unique<Entry>();
    entry->meta = container->meta;
    entry->payload = std::move(container->payload);
    entries_.push_back(std::move(entry));
  }
  return entries_;
}

// Both values must match, so a skin and a pill design may share an id.
const SkinRegistry::Entry* SkinRegistry::find(std::string_view id, std::string_view kind) const {
  for (const auto& entry : entries())
    if (entry->meta.id == id && entry->meta.kind == kind) return entry.get();
  return nullptr;
}

// Returns a copy, so the caller holds no reference into the cache once the locks are released. A
// failed check is not cached and runs again on the next call.
Result<std::string> SkinRegistry::resolve_skin_css(std::string_view id) const {
  std::lock_guard guard(lock_);
  const Entry* entry = find(id, kKindSkin);
  if (!entry) return std::unexpected(fmt::format("скин «{}» не найден среди вшитых", id));
  std::lock_guard cache(entry->cache_lock);
  if (entry->css) return *entry->css;
  if (!text::is_valid_utf8(entry->payload))
    return std::unexpected(fmt::format("скин «{}»: payload не является текстом UTF-8", id));
  if (auto ok = validate_skin_css(entry->payload, id); !ok) return std::unexpected(ok.error());
  entry->css = entry->payload;
  return *entry->css;
}

Result<ResolvedDesign> SkinRegistry::resolve_pill_design(std::string_view id) const {
  std::lock_guard guard(lock_);
  const Entry* entry = find(id, kKindPillDesign);
  if (!entry) return std::unexpected(fmt::format("дизайн пилюли «{}» не найден среди вшитых", id));
  std::lock_guard cache(entry->cache_lock);
  // The package is parsed on the first request and stored only if that succeeds.
  if (!entry->package) {
    auto package = parse_pill_design_package(entry->payload);
    if (!package) return std::unexpected(fmt::format("дизайн «{}» не прошёл валидацию: {}", id, package.error()));
    entry->package = std::move(*package);
  }
  return ResolvedDesign{*entry->package, entry->meta.w, entry->meta.h};
}

// `visit` must not call back into the registry's public methods: the mutex is not recursive and is
// already held.
void SkinRegistry::for_each(std::string_view kind, const std::function<void(const Entry&)>& visit) const {
  std::lock_guard guard(lock_);
  for (const auto& entry : entries())
    if (entry->meta.kind == kind) visit(*entry);
}

bool SkinRegistry::has(std::string_view id, std::string_view kind) const {
  std::lock_guard guard(lock_);
  return find(id, kind) != nullptr;
}

// Calling entries() does the building. The counts cover verified containers, whose payloads have
// not been validated at this point.
void SkinRegistry::warm() const {
  std::lock_guard guard(lock_);
  std::size_t skins = 0, designs = 0;
  for (const auto& entry : entries()) {
    if (entry->meta.kind == kKindSkin) ++skins;
    if (entry->meta.kind == kKindPillDesign) ++designs;
  }
  logf("skins", "реестр прогрет: {} скинов, {} дизайнов пилюли с верной подписью", skins, designs);
}

// Construction only stores the table function and key; no container is read until the first lookup
// or warm-up. Initialization of the local static is thread-safe.
const SkinRegistry& skin_registry() {
  static const SkinRegistry registry(builtin_containers, builtin_publisher_key());
  return registry;
}

void warm_skin_registry() { skin_registry().warm(); }

}  // namespace talvane::skins
