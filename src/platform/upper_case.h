// Upper-casing one character for text rebuilt from model predictions.
#pragma once

namespace talvane::text {

// The first character of the full Unicode upper-case mapping of `cp`
// (ß → S, ﬁ → F, ǰ → J, …); `cp` itself when it has none.
char32_t upper_case_first(char32_t cp);

}  // namespace talvane::text
