// Test hook for the permission answers of the native functions: with
// answers set, talvane_request_ax_prompt, talvane_preflight_post_event and
// talvane_request_post_event give them instead of asking the display, so
// the callers' "no permission" paths can be exercised.
#pragma once

#include <cstdint>
#include <optional>

namespace talvane::native {

struct PermissionAnswers {
  std::int32_t ax_prompt = 1;
  bool post_event = true;
};

// None: ask the system again.
void set_permission_answers(std::optional<PermissionAnswers> answers);

// Sets the answers for its lifetime and puts back the system's afterwards.
class ScopedPermissionAnswers {
 public:
  explicit ScopedPermissionAnswers(PermissionAnswers answers) { set_permission_answers(answers); }
  ~ScopedPermissionAnswers() { set_permission_answers(std::nullopt); }
  ScopedPermissionAnswers(const ScopedPermissionAnswers&) = delete;
  ScopedPermissionAnswers& operator=(const ScopedPermissionAnswers&) = delete;
};

}  // namespace talvane::native
