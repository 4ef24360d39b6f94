// The fixed configuration the desktop shell is built from: identity,
// window definitions, the built-in pages, the permission table of the
// script bridge and the components' configuration. Built once at start and
// read-only afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace talvane::shell {

// What a window's page may reach beyond its own origin and data: addresses
// (page_policy.h).
struct PageAccess {
  bool web_fetch = false;    // its own requests to http(s) addresses
  bool script_eval = false;  // script text evaluated at run time
};

struct WindowDefinition {
  std::string label;
  std::string page;   // path inside the application's own origin, e.g. "index.html"
  std::string title;
  int width = 0;      // inner size, logical pixels
  int height = 0;
  bool visible = false;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;      // requests focus when created
  bool focusable = true;  // can take the keyboard focus
  PageAccess access;      // what the page may load and run
};

// One built-in page or asset, served under `path` ("/index.html").
struct PageFile {
  std::string_view path;
  std::string_view bytes;
};

class PageTable {
 public:
  PageTable() = default;
  explicit PageTable(std::vector<PageFile> files) : files_(std::move(files)) {}
  std::optional<PageFile> find(std::string_view path) const;
  const std::vector<PageFile>& files() const { return files_; }

 private:
  std::vector<PageFile> files_;
};

// Content type by the file's extension (HTML, JavaScript, CSS, PNG, …).
std::string content_type_for(std::string_view path);

// Which framework operations the pages may call, and which of the
// application's own commands a window is kept to (a window without such a
// list may call every one).
struct Grant {
  std::string operation;             // "<group>.<operation>", e.g. "event.listen"
  std::vector<std::string> windows;  // window labels
};

class PermissionTable {
 public:
  PermissionTable() = default;
  explicit PermissionTable(std::vector<Grant> grants, std::vector<Grant> command_lists = {})
      : grants_(std::move(grants)), command_lists_(std::move(command_lists)) {}
  // A framework operation is allowed when a grant names it and the calling
  // window, and the calling page is of the application's own origin.
  bool allows(std::string_view operation, std::string_view window, bool own_origin) const;
  // An application command is allowed unless the window has a list of its
  // own commands that does not name it.
  bool allows_command(std::string_view command, std::string_view window) const;
  const std::vector<Grant>& grants() const { return grants_; }

 private:
  std::vector<Grant> grants_;
  std::vector<Grant> command_lists_;  // operation: the command; windows: the one window kept to its list
};

struct AppContext {
  std::string product_name;
  std::string executable_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string authors;
  std::string description;
  std::vector<WindowDefinition> windows;
  PageTable pages;
  std::string default_window_icon;  // PNG bytes
  PermissionTable permissions;
  json::Ordered plugins;            // component configuration, e.g. {"updater": {...}}
};

// The custom scheme and host of the application's own pages.
inline constexpr std::string_view kPageScheme = "talvane";
inline constexpr std::string_view kPageOrigin = "talvane://localhost";

// "talvane://localhost/" + page.
std::string page_url(std::string_view page);
// True when `url` belongs to the application's own origin.
bool is_own_origin(std::string_view url);
// True when `url` is the address of our own `page` ("index.html"), with any
// query or fragment.
bool is_page_address(std::string_view url, std::string_view page);

}  // namespace talvane::shell
