/*
 * Converts the feed's cached state between its in-memory form and JSON, and loads or stores it in
 * a directory through the state_files helpers. Loading runs from raw JSON through a
 * member-by-member read to a schema check, and the first failure comes back as text. Saving writes
 * the state as given, without checks.
 */
#include "blocks/messages/feed_state.h"

#include "blocks/publisher/state_files.h"

namespace talvane {

json::Result<void> read(const json::Ordered& v, EndpointCache& out) {
  return json::StructReader(v, "EndpointCache")
      .required("url", out.url)
      .required("etag", out.etag)
      .required("sig_hex", out.sig_hex)
      .required("bytes_b64", out.bytes_b64)
      .required("fetched_at_epoch", out.fetched_at_epoch)
      .finish();
}

// These five names must stay in step with those in read above, or a saved entry will not load
// again.
json::Ordered to_json(const EndpointCache& e) {
  json::Ordered o = json::Ordered::object();
  o["url"] = e.url;
  o["etag"] = e.etag;
  o["sig_hex"] = e.sig_hex;
  o["bytes_b64"] = e.bytes_b64;
  o["fetched_at_epoch"] = e.fetched_at_epoch;
  return o;
}

std::expected<FeedState, std::string> load_feed_state(const std::filesystem::path& dir) {
  const auto& texts = state_files::feed_texts();
  auto value = state_files::read_json(dir, texts);
  if (!value) return std::unexpected(value.error());
  FeedState state;
  // A read that succeeds without a value gives the defaults: schema 1, revision 0, no endpoints.
  if (!*value) return state;
  auto r = json::StructReader(**value, "FeedState")
               .required("schema", state.schema)
               .optional("highest_revision", state.highest_revision)
               .optional("highest_sha256", state.highest_sha256)
               .optional("endpoints", state.endpoints)
               .finish();
  if (!r) return std::unexpected(state_files::malformed(texts, r.error()));
  // The schema number comes out of the read above, so a record that does not fit FeedState is
  // reported as malformed first.
  if (auto s = state_files::check_schema(state.schema, texts); !s) return std::unexpected(s.error());
  return state;
}

std::expected<void, std::string> save_feed_state(const std::filesystem::path& dir, const FeedState& state) {
  json::Ordered o = json::Ordered::object();
  o["schema"] = state.schema;
  o["highest_revision"] = state.highest_revision;
  o["highest_sha256"] = state.highest_sha256;
  o["endpoints"] = json::Ordered::array();
  for (const auto& e : state.endpoints) o["endpoints"].push_back(to_json(e));
  return state_files::write_json(dir, state_files::feed_texts(), o);
}

}  // namespace talvane
