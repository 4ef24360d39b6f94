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
