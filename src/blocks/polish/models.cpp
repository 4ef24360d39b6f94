// The service's model list, for the settings page's model picker and the
// benchmark's check that the address and the key work.
#include <fmt/format.h>

#include "blocks/polish/polish.h"
#include "platform/json.h"
#include "platform/text.h"
#include "platform/url.h"

namespace talvane {

// Sends one GET without a retry and turns the reply into ids. Transport failures, undecodable
// bodies and statuses outside 200 to 299 become errors.
std::expected<std::vector<std::string>, std::string> list_llm_models(std::string_view base_url,
                                                                     std::optional<std::string_view> api_key,
                                                                     std::chrono::milliseconds timeout) {
  http::Request request;
  request.url = service_base(base_url) + "/models";
  if (api_key) request.headers = {{"Authorization", fmt::format("Bearer {}", *api_key)}};
  request.timeout = timeout;
  request.max_body_bytes = kModelListMaxBytes;
  auto reply = http::default_client()->send(request);
  // Tested before the general case so that an oversized list gets its own message.
  if (!reply && reply.error().kind == http::ErrorKind::TooLarge) return std::unexpected(kModelListTooLarge);
  if (!reply) return std::unexpected(reply.error().describe());

  // The body is read as JSON whatever the status: an HTML error page
  // reports the decoding failure, not the status.
  auto reply_json = json::parse_reply(reply->body);
  if (!reply_json) return std::unexpected("error decoding response body");
  const json::Value& parsed = *reply_json;
  if (reply->status < 200 || reply->status > 299) {
    return std::unexpected(fmt::format("HTTP {}: {}", reply->status_text(), json::write_compact(parsed)));
  }

  std::vector<std::string> ids;
  // A successful reply of an unexpected shape yields an empty list, not an error, so callers must
  // expect no ids.
  if (!parsed.is_object()) return ids;
  auto data = parsed.find("data");
  if (data == parsed.end() || !data->is_array()) return ids;
  for (const auto& model : *data) {
    // One odd entry does not spoil the list: entries "a", {"id": 5} and {"id": "m1"} yield just
    // m1.
    if (!model.is_object()) continue;
    auto id = model.find("id");
    if (id != model.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return ids;
}

std::optional<std::string> key_for_service(const Config& config, std::string_view base_url,
                                           const std::optional<std::string>& typed) {
  if (typed && !text::trim(*typed).empty()) return std::string(text::trim(*typed));
  // Both sides pass through service_base first, so a trailing slash or surrounding blanks do not
  // make the stored address look foreign.
  if (!url::same_endpoint(service_base(base_url), service_base(config.base_url))) return std::nullopt;
  // An empty stored key is still a value, unlike nullopt above, so list_llm_models sends the
  // Authorization header for it.
  return std::string(text::trim(config.api_key));
}

std::expected<std::vector<std::string>, std::string> cmd_list_models(const std::string& base_url,
                                                                     const std::optional<std::string>& api_key) {
  // The config is loaded on each call, so the comparison uses the address and key stored at that
  // moment.
  return list_llm_models(base_url, key_for_service(load_config(), base_url, api_key));
}

}  // namespace talvane
