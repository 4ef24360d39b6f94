/*
 * Converts the notice record between its in-memory form and one JSON document, in both directions.
 * Loading distinguishes three outcomes: no stored value gives a default state, a malformed value
 * or refused schema gives an error text, and anything else gives the filled state. Saving writes
 * the whole document from the state it is handed, so a change is made by loading, editing and
 * saving. Neither function takes the mutex, so the caller has to hold it across all three steps or
 * a concurrent change is lost.
 */
#include "blocks/model_notices/state.h"

#include <functional>
#include <initializer_list>
#include <utility>

#include "blocks/publisher/state_files.h"

namespace talvane {
namespace {

json::Result<void> read(const json::Ordered& v, NoticeSeen& out) {
  return json::StructReader(v, "SeenEntry").required("id", out.id).required("version", out.version).finish();
}

json::Result<void> read(const json::Ordered& v, NoticeDeferred& out) {
  return json::StructReader(v, "DeferredEntry")
      .required("id", out.id)
      .required("version", out.version)
      .required("until_epoch", out.until_epoch)
      .finish();
}

// Stops at the first bad element and leaves the earlier ones in `out`. That is harmless here,
// because the loader then returns an error instead of the state.
template <class T>
json::Result<void> read_list(const json::Ordered& v, std::vector<T>& out) {
  if (!v.is_array()) return std::unexpected("invalid type: " + json::describe(v) + ", expected a sequence");
  out.clear();
  for (const auto& element : v) {
    T item;
    if (auto r = read(element, item); !r) return r;
    out.push_back(std::move(item));
  }
  return {};
}

json::Ordered seen_json(const std::vector<NoticeSeen>& list) {
  json::Ordered a = json::Ordered::array();
  for (const auto& s : list) {
    json::Ordered o = json::Ordered::object();
    o["id"] = s.id;
    o["version"] = s.version;
    a.push_back(std::move(o));
  }
  return a;
}

}  // namespace

std::expected<NoticeState, std::string> load_notice_state(const std::filesystem::path& dir) {
  const auto& texts = state_files::notices_texts();
  auto value = state_files::read_json(dir, texts);
  if (!value) return std::unexpected(value.error());
  NoticeState state;
  // The outer value reports a read failure, the inner one whether there was a document. Without
  // one the result is schema 1 with empty lists.
  if (!*value) return state;
  auto& v = **value;
  // Only `schema` is mandatory. A list missing from the document stays empty.
  auto r = json::StructReader(v, "NoticeState").required("schema", state.schema).finish();
  if (r) {
    for (auto [key, reader] : std::initializer_list<std::pair<const char*, std::function<json::Result<void>(const json::Ordered&)>>>{
             {"seen", [&](const json::Ordered& x) { return read_list(x, state.seen); }},
             {"deferred", [&](const json::Ordered& x) { return read_list(x, state.deferred); }},
             {"endpoints", [&](const json::Ordered& x) { return json::read(x, state.endpoints); }},
             {"notified", [&](const json::Ordered& x) { return read_list(x, state.notified); }}}) {
      auto it = v.find(key);
      if (it == v.end()) continue;
      if (auto item = reader(*it); !item) {
        r = std::unexpected(item.error() + " (field `" + key + "` of NoticeState)");
        break;
      }
    }
  }
  if (!r) return std::unexpected(state_files::malformed(texts, r.error()));
  // Checked after the lists, so a document with both a broken list and a refused schema is
  // reported as malformed.
  if (auto s = state_files::check_schema(state.schema, texts); !s) return std::unexpected(s.error());
  return state;
}

std::expected<void, std::string> save_notice_state(const std::filesystem::path& dir, const NoticeState& state) {
  json::Ordered o = json::Ordered::object();
  o["schema"] = state.schema;
  o["seen"] = seen_json(state.seen);
  o["deferred"] = json::Ordered::array();
  for (const auto& d : state.deferred) {
    json::Ordered e = json::Ordered::object();
    e["id"] = d.id;
    e["version"] = d.version;
    e["until_epoch"] = d.until_epoch;
    o["deferred"].push_back(std::move(e));
  }
  o["endpoints"] = json::Ordered::array();
  for (const auto& e : state.endpoints) o["endpoints"].push_back(to_json(e));
  o["notified"] = seen_json(state.notified);
  return state_files::write_json(dir, state_files::notices_texts(), o);
}

// The function-local static is built once, on first use, even with several threads. The mutex is
// not recursive: a holder must not lock it again.
std::mutex& model_notice_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace talvane
