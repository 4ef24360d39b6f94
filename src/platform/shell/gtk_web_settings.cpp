// What WebKit is asked to keep for the two pages. Both are small local
// pages that the application keeps loaded for its whole run, mostly
// unseen, so WebKit's defaults for browsing cost more than the pages do:
// accelerated compositing runs a GL renderer in the web process and in
// ours (on a desktop without a GPU driver within reach a software one,
// with its compiler), the caches are sized for many pages, and memory is
// given back only under the system's pressure.
#include "platform/shell/gtk_internal.h"

namespace talvane::shell::gtk {
namespace {

// Past this the web and network processes drop their caches.
constexpr guint kProcessMemoryLimitMb = 64;

WebKitMemoryPressureSettings* memory_pressure_settings() {
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kProcessMemoryLimitMb);
  return pressure;
}

}  // namespace

WebKitWebContext* new_web_context(const std::string& data_dir, const std::string& cache_dir) {
  // The network process takes its settings from the first data manager.
  WebKitMemoryPressureSettings* pressure = memory_pressure_settings();
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                  "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  // No page cache, no caches sized for browsing.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

void apply_web_view_settings(WebKitSettings* settings, bool transparent) {
  webkit_settings_set_enable_javascript(settings, TRUE);
  // An opaque page draws as well without compositing. A transparent one
  // needs it once it animates (drawn without it, WebKit leaves traces of
  // earlier frames where the page is transparent), but only then: on
  // demand, a loaded page that nobody sees keeps no GL renderer.
  webkit_settings_set_hardware_acceleration_policy(
      settings, transparent ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace talvane::shell::gtk
