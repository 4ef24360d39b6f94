// What the two web views may load. The pages come from our own origin and
// nothing else reaches them: navigations go only to the window's own page,
// and a content filter refuses every load from anywhere else. The one
// exception is a fetch or request of the page's own script to an http(s)
// address (the updates area reads the change list beside the update feed);
// data: addresses serve the inlined images, fonts and styles of the designs.
#include <fmt/format.h>

#include "lib/log.h"
#include "platform/shell/gtk_internal.h"

namespace talvane::shell::gtk {
namespace {

constexpr std::string_view kFilterId = "pages";

// Content blocker rules: the first blocks every load, each later one lets
// its kind through again.
constexpr std::string_view kFilterRules = R"([
  {"trigger": {"url-filter": ".*"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^talvane://localhost/"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^data:", "resource-type": ["image", "font", "style-sheet", "media"]},
   "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^https?://", "resource-type": ["fetch"]}, "action": {"type": "ignore-previous-rules"}}
])";

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer page) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && is_page_address(uri, *static_cast<const std::string*>(page))) webkit_policy_decision_use(decision);
      else webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

struct FilterWait {
  std::weak_ptr<int> alive;
  GtkShell* shell;
};

}  // namespace

void guard_navigation(WebKitWebView* view, std::string page) {
  g_signal_connect_data(
      view, "decide-policy", G_CALLBACK(&decide_policy), new std::string(std::move(page)),
      [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, GConnectFlags(0));
}

void GtkShell::load_pages() {
  const std::string dir = fmt::format("{}/{}/page-filter", g_get_user_cache_dir(), context_.identifier);
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(dir.c_str());
  GBytes* rules = g_bytes_new_static(kFilterRules.data(), kFilterRules.size());
  auto* wait = new FilterWait{alive_, this};
  webkit_user_content_filter_store_save(
      store, std::string(kFilterId).c_str(), rules, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<FilterWait> wait(static_cast<FilterWait*>(data));
        GError* error = nullptr;
        WebKitUserContentFilter* filter =
            webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
        if (!filter) {
          // The navigation guard still holds; only loads inside the pages go unfiltered.
          logf("pages", "фильтр загрузок страниц не собран: {}", error ? error->message : "?");
          g_clear_error(&error);
        }
        if (!wait->alive.expired()) {
          for (auto& window : wait->shell->windows_)
            if (!window->destroyed()) window->load_page(filter);
        }
        if (filter) webkit_user_content_filter_unref(filter);
      },
      wait);
  g_bytes_unref(rules);
  g_object_unref(store);
}

}  // namespace talvane::shell::gtk
