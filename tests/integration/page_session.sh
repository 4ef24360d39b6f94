# Sourced first by the page tests in the real window (tests/ui/engine/):
# enters the private session of x_session.sh with the sourcing script and
# its arguments, then loads the page probe (page_probe.sh). Sets $talvane,
# the binary given as the first argument.
page_session_dir=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
source "$page_session_dir/x_session.sh"
x_session_enter "$(readlink -f "${BASH_SOURCE[1]}")" "$@"
source "$page_session_dir/page_probe.sh"
talvane=$1
