# Sourced after x_session.sh: drives the pages of a talvane started with
# TALVANE_PAGE_PROBE=1 and the same $HOME (see src/lib/page_probe.h).
#
#   page_eval WINDOW EXPR      prints the value of the JavaScript expression
#                              EXPR (awaited when a promise) in WINDOW's page
#                              (main or recording) as compact JSON; on a thrown
#                              error prints it to stderr and returns 1
#   page_wait WINDOW EXPR [S]  waits (S seconds, default 20) until EXPR is
#                              truthy in the page; returns 1 on time-out
#   page_show WINDOW / page_hide WINDOW
#
# No answer within $PAGE_PROBE_TIMEOUT seconds (default 20) returns 2: the
# program is not running with the switch, or EXPR does not parse (a script
# that does not parse runs nowhere, so nothing answers). A time-out keeps a
# dump (session_dump.sh) unless the call has TALVANE_IT_NO_DUMP=1.
page_request() {
  local verb=$1 window=$2 body=${3:-} dir="$HOME/page-probe" id
  id="r${RANDOM}_${BASHPID}_${SECONDS}"
  mkdir -p "$dir"
  printf '%s %s\n%s' "$verb" "$window" "$body" > "$dir/$id.tmp"
  mv "$dir/$id.tmp" "$dir/$id.req"
  local tries=$(( ${PAGE_PROBE_TIMEOUT:-20} * 20 ))
  for _ in $(seq "$tries"); do
    if [ -e "$dir/$id.json" ]; then cat "$dir/$id.json"; echo; rm -f "$dir/$id.json"; return 0; fi
    if [ -e "$dir/$id.err" ]; then cat "$dir/$id.err" >&2; echo >&2; rm -f "$dir/$id.err"; return 1; fi
    sleep 0.05
  done
  rm -f "$dir/$id.req"
  echo "page_probe: no answer to «$verb $window» in ${PAGE_PROBE_TIMEOUT:-20} s" >&2
  session_dump "no answer to «$verb $window» in ${PAGE_PROBE_TIMEOUT:-20} s: $body" >&2
  return 2
}
page_eval() { page_request eval "$1" "$2"; }
page_show() { page_request show "$1" > /dev/null; }
page_hide() { page_request hide "$1" > /dev/null; }
page_wait() {
  # S seconds of wall time, however long each unanswered request takes.
  local window=$1 expr=$2 deadline=$(( SECONDS + ${3:-20} ))
  while [ "$SECONDS" -lt "$deadline" ]; do
    [ "$(TALVANE_IT_NO_DUMP=1 PAGE_PROBE_TIMEOUT=5 page_eval "$window" "!!($expr)" 2>/dev/null)" = true ] && return 0
    sleep 0.2
  done
  session_dump "page_wait $window ${3:-20} s ran out: $expr"
  return 1
}
