# Sourced by x_session.sh: what a window test keeps when a wait runs out,
# so that a stall on a busy machine explains itself after the session's
# files are gone.
#
#   stamp_lines [FILE]      copies standard input to standard output (and
#                           FILE), each line prefixed with the seconds since
#                           the session began ($TALVANE_IT_T0, microseconds)
#   session_dump REASON     writes a folder under $TALVANE_IT_DUMPS (default
#                           /tmp/talvane-it-failures) with every thread's
#                           stack of talvane, its WebKit processes and the
#                           session's servers (gdb), the kernel stacks, `ps`
#                           of the namespace, the open files, the application
#                           log (plain and time-stamped), the Xvfb log, the
#                           test's output so far and a listing of HOME; prints
#                           "dump: FOLDER". At most $TALVANE_IT_MAX_DUMPS
#                           (default 3) per test; TALVANE_IT_NO_DUMP=1 in a
#                           call's environment keeps that call from dumping.

stamp_lines() {
  local line us copy=${1:-/dev/null}
  while IFS= read -r line || [ -n "$line" ]; do
    us=$(( ${EPOCHREALTIME//[.,]/} - TALVANE_IT_T0 ))
    printf -v line '[%4d.%03d] %s' $(( us / 1000000 )) $(( us / 1000 % 1000 )) "$line"
    printf '%s\n' "$line"
    printf '%s\n' "$line" >> "$copy"
  done
}

# The processes worth a stack, by executable (talvane names its main thread
# "main", so the command name would not tell): ours, WebKit's helpers and
# the servers the session runs.
dump_targets() {
  local exe name
  for exe in /proc/[0-9]*/exe; do
    name=$(basename "$(readlink "$exe" 2>/dev/null)")
    case $name in
      talvane | talvane_* | WebKit* | Xvfb | xcompmgr | dbus-daemon | at-spi* | bwrap | xdg-dbus-proxy)
        exe=${exe#/proc/}
        echo "${exe%/exe} $name" ;;
    esac
  done
}

session_dump() {
  [ "${TALVANE_IT_NO_DUMP:-}" = 1 ] && return 0
  local count_file="$TALVANE_IT_WORK/dump-count" count
  count=$(cat "$count_file" 2>/dev/null || echo 0)
  [ "$count" -lt "${TALVANE_IT_MAX_DUMPS:-3}" ] || return 0
  echo $(( count + 1 )) > "$count_file"
  local dir pid comm gdbs=()
  dir="${TALVANE_IT_DUMPS:-/tmp/talvane-it-failures}/${TALVANE_IT_NAME:-test}-$(date -u +%Y%m%dT%H%M%S)-$$-$count"
  mkdir -p "$dir/stacks" || return 0
  {
    echo "reason: $*"
    echo "utc: $(date -u '+%F %T')"
    echo "session seconds: $(( (${EPOCHREALTIME//[.,]/} - TALVANE_IT_T0) / 1000000 ))"
    echo "load: $(cat /proc/loadavg)"
  } > "$dir/reason.txt"
  ps -eo pid,ppid,stat,wchan:32,pcpu,etimes,time,args > "$dir/ps.txt" 2>&1
  ps -eLo pid,tid,stat,wchan:32,pcpu,time,comm > "$dir/ps-threads.txt" 2>&1
  while read -r pid comm; do
    {
      for task in /proc/"$pid"/task/*; do
        echo "== thread ${task##*/} $(cat "$task/comm" 2>/dev/null) $(cut -d' ' -f3 "$task/stat" 2>/dev/null)"
        cat "$task/stack" 2>/dev/null
      done
    } > "$dir/stacks/$pid-$comm.kernel.txt"
    ls -l /proc/"$pid"/fd > "$dir/stacks/$pid-$comm.fds.txt" 2>&1
    # Stacks in parallel: each attach stops its process only briefly.
    timeout 90 gdb -batch -nx -p "$pid" -ex 'set pagination off' -ex 'thread apply all bt' \
      > "$dir/stacks/$pid-$comm.txt" 2>&1 < /dev/null &
    gdbs+=($!)
  done < <(dump_targets)
  [ "${#gdbs[@]}" -eq 0 ] || wait "${gdbs[@]}" 2>/dev/null || true
  local home=$TALVANE_IT_WORK/home
  cp "$home/Library/Logs/Talvane.log" "$dir/talvane.log" 2>/dev/null || true
  cp "$TALVANE_IT_WORK/talvane.stamped.log" "$TALVANE_IT_WORK/test.out" "$TALVANE_IT_WORK/xvfb.log" "$dir/" 2>/dev/null || true
  find "$home" -printf '%TT %10s %p\n' > "$dir/home.txt" 2>&1 || true
  timeout 10 dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ListNames > "$dir/bus-names.txt" 2>&1 || true
  echo "dump: $dir"
}
