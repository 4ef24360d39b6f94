#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "lib/app_context.h"
#include "platform/json.h"
#include "platform/shell/page_policy.h"

namespace talvane {
namespace {

// directive → its sources, as one text.
std::map<std::string, std::string> directives(const std::string& policy) {
  std::map<std::string, std::string> out;
  std::stringstream in(policy);
  std::string part;
  while (std::getline(in, part, ';')) {
    part.erase(0, part.find_first_not_of(' '));
    const auto space = part.find(' ');
    out[part.substr(0, space)] = space == std::string::npos ? "" : part.substr(space + 1);
  }
  return out;
}

// The hash sources must be those a browser computes: SHA-256 of the exact
// text between the tags, in standard base64 (values from openssl).
TEST(PagePolicy, InlineScriptHashes) {
  struct Case {
    const char* html;
    std::vector<std::string> hashes;
  };
  const Case cases[] = {
      {"<p>no script</p>", {}},
      {"<script>alert(1)</script>", {"'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='"}},
      {"<script></script><script src=\"a.js\"></script>", {"'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"}},
      {"<head><script>\n  var a = \"</scrip\";\n</script><script>alert(1)</script>",
       {"'sha256-NFqpEWe7BSDMOAJ+ZV/PgYJioWunCNohGaEBvawqN78='",
        "'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='"}},
      {"<script>alert(1)", {}},  // unterminated: nothing to allow
  };
  for (const auto& c : cases) EXPECT_EQ(shell::inline_script_hashes(c.html), c.hashes) << c.html;
}

// Each window of the application gets what its page needs and no more:
// only the settings page reaches http(s), only the pill evaluates design
// scripts; neither may hold or be held in a frame, or load objects.
TEST(PagePolicy, EachWindowGetsOnlyWhatItsPageNeeds) {
  const shell::AppContext context = build_app_context(embedded_page_table());
  struct Case {
    const char* label;
    const char* connect;
    bool eval;
    bool fetch_rule;
  };
  const Case cases[] = {
      {"main", "'self' http: https:", false, true},
      {"recording", "'self'", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const shell::WindowDefinition* window = nullptr;
    for (const auto& w : context.windows)
      if (w.label == c.label) window = &w;
    ASSERT_NE(window, nullptr);
    const auto page = context.pages.find("/" + window->page);
    ASSERT_TRUE(page);
    auto policy = directives(shell::content_security_policy(window->access, page->bytes));
    EXPECT_EQ(policy["connect-src"], c.connect);
    EXPECT_EQ(policy["script-src"].find("'unsafe-eval'") != std::string::npos, c.eval);
    EXPECT_EQ(policy["script-src"].find("'unsafe-inline'"), std::string::npos);
    EXPECT_EQ(policy["script-src"].find("'sha256-"), 7u) << "the page's inline script is allowed by its hash";
    for (const char* none : {"default-src", "frame-src", "child-src", "object-src", "frame-ancestors"})
      EXPECT_EQ(policy[none], "'none'") << none;
    for (const char* data : {"img-src", "font-src", "media-src"}) EXPECT_EQ(policy[data], "'self' data:") << data;

    auto rules = json::parse_strict(shell::content_filter_rules(window->access));
    ASSERT_TRUE(rules && rules->is_array());
    bool fetch_rule = false;
    for (const auto& rule : *rules) {
      const auto& trigger = rule["trigger"];
      if (trigger["url-filter"] == "^https?://") fetch_rule = true;
    }
    EXPECT_EQ(fetch_rule, c.fetch_rule);
    EXPECT_EQ((*rules)[0]["action"]["type"], "block") << "everything is blocked first";
  }
}

}  // namespace
}  // namespace talvane
