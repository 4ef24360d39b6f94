/*
 * Loads, checks and saves the record of messages the user has acknowledged or put off, and edits
 * that record in memory. Ids and times pass from the JSON file through strict readers and then
 * through check_rules, which refuses the whole file on one bad entry. The two editing functions
 * keep to the same rules on ids, limits and duplicates, but write nothing: the caller has to call
 * save_inbox afterwards.
 */
#include "blocks/messages/inbox.h"

#include <algorithm>
#include <limits>

#include "blocks/messages/messages.h"
#include "blocks/models/catalog.h"
#include "blocks/publisher/state_files.h"
#include "blocks/messages/strict_record.h"

namespace talvane {
namespace {

// Each element goes through its own strict reader, so it may be an object or a two-value array
// such as ["a1", 1700]. On a bad element the ones before it stay in out, and load_inbox then drops
// the whole state.
json::Result<void> read_deferred(const json::Ordered& v, std::vector<InboxDeferred>& out) {
  if (!v.is_array()) return std::unexpected("invalid type: " + json::describe(v) + ", expected a sequence");
  out.clear();
  for (const auto& element : v) {
    InboxDeferred d;
    auto r = strict_record::Reader(element, "DeferredEntry", {"id", "until"})
                 .required("id", d.id)
                 .required("until", d.until)
                 .finish();
    if (!r) return r;
    out.push_back(std::move(d));
  }
  return {};
}

// The order matters for cost: the size limits are tested before the duplicate scans, which compare
// every pair, so those scans see at most 512 seen and 128 deferred ids.
std::expected<void, std::string> check_rules(const InboxState& s) {
  for (const auto& id : s.seen_ids)
    if (!messages::is_valid_message_id(id))
      return std::unexpected("message_inbox.json: недопустимый seen id " + debug_quote(id));
  for (const auto& d : s.deferred)
    if (!messages::is_valid_message_id(d.id))
      return std::unexpected("message_inbox.json: недопустимый deferred id " + debug_quote(d.id));
  if (s.seen_ids.size() > kInboxMaxSeen || s.deferred.size() > kInboxMaxDeferred)
    return std::unexpected("message_inbox.json: превышены потолки seen/deferred");
  // Searches only the entries before i. Getting the end of that range back means no earlier copy,
  // so the first element, with an empty range, passes.
  for (std::size_t i = 0; i < s.seen_ids.size(); ++i)
    if (std::find(s.seen_ids.begin(), s.seen_ids.begin() + i, s.seen_ids[i]) != s.seen_ids.begin() + i)
      return std::unexpected("message_inbox.json: дубликат seen id " + debug_quote(s.seen_ids[i]));
  for (std::size_t i = 0; i < s.deferred.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (s.deferred[j].id == s.deferred[i].id)
        return std::unexpected("message_inbox.json: дубликат deferred id " + debug_quote(s.deferred[i].id));
  return {};
}

}  // namespace

std::vector<std::pair<std::string, std::int64_t>> InboxState::deferred_pairs() const {
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (const auto& d : deferred) out.emplace_back(d.id, d.until);
  return out;
}

std::expected<InboxState, std::string> load_inbox(const std::filesystem::path& dir) {
  const auto& texts = state_files::inbox_texts();
  auto value = state_files::read_json(dir, texts);
  if (!value) return std::unexpected(value.error());
  InboxState state;
  if (!*value) return state;
  auto r = strict_record::Reader(**value, "InboxState", {"schema", "seen_ids", "deferred"})
               .required("schema", state.schema)
               .optional("seen_ids", state.seen_ids)
               .custom("deferred", false, [&state](const json::Ordered& v) { return read_deferred(v, state.deferred); })
               .finish();
  if (!r) return std::unexpected(state_files::malformed(texts, r.error()));
  if (auto s = state_files::check_schema(state.schema, texts); !s) return std::unexpected(s.error());
  // Rules are enforced on load only. save_inbox writes what it gets, so a state that breaks them
  // would be stored and then refused at the next load.
  if (auto rules = check_rules(state); !rules) return std::unexpected(rules.error());
  return state;
}

std::expected<void, std::string> save_inbox(const std::filesystem::path& dir, const InboxState& state) {
  json::Ordered o = json::Ordered::object();
  o["schema"] = state.schema;
  o["seen_ids"] = state.seen_ids;
  o["deferred"] = json::Ordered::array();
  for (const auto& d : state.deferred) {
    json::Ordered e = json::Ordered::object();
    e["id"] = d.id;
    e["until"] = d.until;
    o["deferred"].push_back(std::move(e));
  }
  return state_files::write_json(dir, state_files::inbox_texts(), o);
}

std::expected<bool, std::string> mark_message_seen(InboxState& state, const std::string& id) {
  if (!messages::is_valid_message_id(id))
    return std::unexpected("message_inbox: недопустимый id " + debug_quote(id) + " для mark_seen");
  if (std::find(state.seen_ids.begin(), state.seen_ids.end(), id) != state.seen_ids.end()) return false;
  // Ids stand in the order they were marked, so the front is the oldest. With 512 stored, a new id
  // makes 513 and the first one is erased. Marking a known id again returns above and does not
  // move it.
  state.seen_ids.push_back(id);
  while (state.seen_ids.size() > kInboxMaxSeen) state.seen_ids.erase(state.seen_ids.begin());
  return true;
}

std::expected<std::int64_t, std::string> defer_message(InboxState& state, const std::string& id, std::int64_t now) {
  if (!messages::is_valid_message_id(id))
    return std::unexpected("message_inbox: недопустимый id " + debug_quote(id) + " для defer");
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // Comparing against kMax minus the delay avoids signed overflow in the sum. With now = 1000 the
  // result is 605800; a time less than a week from the maximum gives the maximum.
  std::int64_t until = now > kMax - kMessageDeferSeconds ? kMax : now + kMessageDeferSeconds;
  // An entry whose time equals now has expired, which agrees with first_unhandled_message, where
  // only a later time holds a message back.
  std::erase_if(state.deferred, [now](const InboxDeferred& d) { return d.until <= now; });
  auto it = std::find_if(state.deferred.begin(), state.deferred.end(), [&](const auto& d) { return d.id == id; });
  if (it != state.deferred.end()) {
    // Updating in place keeps one entry per id; a second one would make load_inbox refuse the
    // file.
    it->until = until;
  } else {
    state.deferred.push_back({id, until});
  }
  // Over the limit, the entry that would run out soonest goes first, so the longest remaining
  // deferrals are kept.
  while (state.deferred.size() > kInboxMaxDeferred) {
    auto earliest = std::min_element(state.deferred.begin(), state.deferred.end(),
                                     [](const auto& a, const auto& b) { return a.until < b.until; });
    state.deferred.erase(earliest);
  }
  return until;
}

}  // namespace talvane
