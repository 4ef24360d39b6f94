# Sourced after x_session.sh: starts request_log_server.py, a loopback web
# server that logs every request, and sets $origin (its http address),
# $requests (its log), $server (its process) and requested PATH (whether a
# request for PATH, or a path beginning with it, has arrived).
requests="$work/requests.log"
: > "$requests"
python3 "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/request_log_server.py" "$work/port" "$requests" &
server=$!
wait_until 20 test -s "$work/port" || { echo "the loopback server did not start"; exit 1; }
origin="http://127.0.0.1:$(cat "$work/port")"
requested() { grep -q -- " $1" "$requests"; }
# Stops APP (when given) and the server, then ends the test: status 1 with
# the requests and the program's log when anything failed, else 0.
end_with_requests() {  # [APP]
  [ -n "${1:-}" ] && stop "$1"
  stop "$server"
  if [ "$failures" -ne 0 ]; then
    echo "--- requests"; cat "$requests"
    echo "--- log"; cat "$log" 2>/dev/null || true
    exit 1
  fi
  exit 0
}
