/*
 * Answers the lookups the shell makes against its fixed configuration: which built-in file a path
 * names, what content type it gets, which calls a window may make, and whether an address belongs
 * to the application's own pages. Nothing here changes the tables it reads. The address checks
 * build on each other, is_page_address relying on is_own_origin for the prefix.
 */
#include "platform/shell/app_context.h"

#include <algorithm>

namespace talvane::shell {

std::optional<PageFile> PageTable::find(std::string_view path) const {
  for (const auto& file : files_)
    if (file.path == path) return file;
  return std::nullopt;
}

std::string content_type_for(std::string_view path) {
  // The comparison is case-sensitive, so "A.PNG" falls through to application/octet-stream.
  auto ends_with = [&](std::string_view ext) { return path.ends_with(ext); };
  if (ends_with(".html")) return "text/html";
  if (ends_with(".js")) return "text/javascript";
  if (ends_with(".css")) return "text/css";
  if (ends_with(".png")) return "image/png";
  if (ends_with(".svg")) return "image/svg+xml";
  if (ends_with(".json")) return "application/json";
  return "application/octet-stream";
}

bool PermissionTable::allows(std::string_view operation, std::string_view window, bool own_origin) const {
  if (!own_origin) return false;
  return std::any_of(grants_.begin(), grants_.end(), [&](const Grant& grant) {
    return grant.operation == operation &&
           std::find(grant.windows.begin(), grant.windows.end(), window) != grant.windows.end();
  });
}

bool PermissionTable::allows_command(std::string_view command, std::string_view window) const {
  // Turns true once the window is found to have a list; from then on only an entry naming the
  // command admits it.
  bool listed_window = false;
  for (const Grant& entry : command_lists_) {
    if (std::find(entry.windows.begin(), entry.windows.end(), window) == entry.windows.end()) continue;
    if (entry.operation == command) return true;
    listed_window = true;
  }
  return !listed_window;
}

std::string page_url(std::string_view page) {
  return std::string(kPageOrigin) + "/" + std::string(page);
}

bool is_own_origin(std::string_view url) {
  if (!url.starts_with(kPageOrigin)) return false;
  std::string_view rest = url.substr(kPageOrigin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

bool is_page_address(std::string_view url, std::string_view page) {
  if (!is_own_origin(url)) return false;
  std::string_view path = url.substr(kPageOrigin.size());
  path = path.substr(0, path.find_first_of("?#"));
  // "index.html" has 10 characters and needs a path of 11; the size test also guarantees that
  // path[0] exists.
  return path.size() == page.size() + 1 && path[0] == '/' && path.substr(1) == page;
}

}  // namespace talvane::shell
