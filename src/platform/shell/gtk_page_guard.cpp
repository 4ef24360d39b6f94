// What the two web views may load. The pages come from our own origin and
// nothing else reaches them: the top frame navigates only to the window's
// own page, no frame is ever loaded inside it, and a content filter per
// window refuses every load from anywhere else but what its page needs
// (page_policy.h). The page is served with the same rules as its
// Content-Security-Policy, so each guard holds without the other; still, a
// page is never shown without its filter.
#include <cerrno>
#include <filesystem>
#include <utility>

#include <unistd.h>

#include <fmt/format.h>

#include "lib/log.h"
#include "platform/shell/gtk_internal.h"
#include "platform/shell/page_policy.h"

namespace talvane::shell::gtk {
namespace {

struct Guard {
  std::string page;
  bool load_expected = false;  // the window has asked for its page
};

constexpr const char* kGuardKey = "talvane-navigation-guard";

// The top frame's navigation to the page is one the window started, or the
// page reloading itself. A frame inside the page is never let in: it can
// only navigate after the page has loaded, and then to no address at all
// (its own page included), and WebKit reloads only what a frame already
// shows.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* guard = static_cast<Guard*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const bool expected = std::exchange(guard->load_expected, false) ||
                            webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD;
      if (expected && uri && is_page_address(uri, guard->page)) webkit_policy_decision_use(decision);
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

// Whether the filters can be stored in `dir`: a folder (made when missing)
// that we may write in. Asked first because WebKit compiles a filter into
// a file of the temporary folder and leaves it there when it cannot move it
// into its store.
std::expected<void, std::string> writable_dir(const std::string& dir) {
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0 || access(dir.c_str(), W_OK | X_OK) != 0)
    return std::unexpected(fmt::format("{}: {}", dir, g_strerror(errno)));
  return {};
}

}  // namespace

// One window's filter on its way: compiled into the cache, else into a
// private temporary folder; the page is loaded once it is in place.
struct FilterBuild {
  std::weak_ptr<int> alive;
  GtkShell* shell;
  WebWindow* window;
  std::string id;
  std::string rules;
  bool in_temporary = false;
};

namespace {

// Fails closed: a page that would have no filter is not loaded at all.
void refuse_page(const WebWindow& window, const std::string& reason) {
  logf("pages", "фильтр загрузок страниц не собран: {} — окно «{}» остаётся без страницы", reason, window.label());
}

}  // namespace

void guard_navigation(WebKitWebView* view, std::string page) {
  auto* guard = new Guard{std::move(page)};
  g_object_set_data_full(G_OBJECT(view), kGuardKey, guard, [](gpointer data) { delete static_cast<Guard*>(data); });
  g_signal_connect(view, "decide-policy", G_CALLBACK(&decide_policy), guard);
}

void expect_page_load(WebKitWebView* view) {
  if (auto* guard = static_cast<Guard*>(g_object_get_data(G_OBJECT(view), kGuardKey))) guard->load_expected = true;
}

void GtkShell::load_pages() {
  for (auto& window : windows_) {
    const WindowDefinition& definition = window->definition();
    compile_filter(new FilterBuild{alive_, this, window.get(), "page-" + definition.label,
                                   content_filter_rules(definition.access)});
  }
}

Result<std::string> GtkShell::filter_temporary_dir() {
  if (filter_temporary_dir_.empty()) {
    GError* error = nullptr;
    gchar* made = g_dir_make_tmp("talvane-page-filter-XXXXXX", &error);  // mode 0700
    if (!made) {
      std::string reason = fmt::format("временная папка не создана: {}", error ? error->message : "?");
      g_clear_error(&error);
      return std::unexpected(std::move(reason));
    }
    filter_temporary_dir_ = made;
    g_free(made);
  }
  ++filter_temporary_users_;
  return filter_temporary_dir_;
}

// A compiled filter keeps its file open: the folder can go as soon as no
// filter is being compiled in it, and nothing is left behind in the
// temporary folder however the program ends.
void GtkShell::release_filter_temporary_dir() {
  if (filter_temporary_users_ > 0 && --filter_temporary_users_ > 0) return;
  if (filter_temporary_dir_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(filter_temporary_dir_, ec);
  filter_temporary_dir_.clear();
}

void GtkShell::compile_filter_in_temporary(FilterBuild* build, const std::string& reason) {
  logf("pages", "фильтр загрузок страниц не сохранён в кэше: {} — собираю его во временной папке", reason);
  build->in_temporary = true;
  compile_filter(build);
}

void GtkShell::compile_filter(FilterBuild* build) {
  std::string dir = fmt::format("{}/{}/page-filter", g_get_user_cache_dir(), context_.identifier);
  if (!build->in_temporary) {
    if (auto usable = writable_dir(dir); !usable) return compile_filter_in_temporary(build, usable.error());
  } else {
    auto temporary = filter_temporary_dir();
    if (!temporary) {
      refuse_page(*build->window, temporary.error());
      delete build;
      return;
    }
    dir = *temporary;
  }
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(dir.c_str());
  GBytes* rules = g_bytes_new(build->rules.data(), build->rules.size());
  webkit_user_content_filter_store_save(
      store, build->id.c_str(), rules, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<FilterBuild> build(static_cast<FilterBuild*>(data));
        GError* error = nullptr;
        WebKitUserContentFilter* filter =
            webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
        const std::string reason = error ? error->message : "?";
        g_clear_error(&error);
        if (build->alive.expired()) {
          if (filter) webkit_user_content_filter_unref(filter);
          return;
        }
        if (build->in_temporary) build->shell->release_filter_temporary_dir();
        if (!filter && build->in_temporary) return refuse_page(*build->window, reason);
        if (!filter) return build->shell->compile_filter_in_temporary(build.release(), reason);
        build->window->load_page(filter);
        webkit_user_content_filter_unref(filter);
      },
      build);
  g_bytes_unref(rules);
  g_object_unref(store);
}

}  // namespace talvane::shell::gtk
