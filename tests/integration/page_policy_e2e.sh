#!/usr/bin/env bash
# Each page keeps its own policy whatever becomes of its content filter. In
# the real talvane under Xvfb, with a loopback web server that logs every
# request, and with the filter's usual store blocked (a regular file in its
# place; a read-only cache folder): the pages work, a foreign script, image
# and frame are refused by the page's policy itself, the pill page (and a
# design's script in it) cannot reach an http address while the settings
# page still reads a change list. When not even a private temporary folder
# can take the filter, no page is loaded at all.
#
# Usage: page_policy_e2e.sh <talvane binary>
set -euo pipefail
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/page_session.sh"
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/request_log.sh"

cache="$HOME/.cache/com.talvane.app"
temporary="$work/tmp"
mkdir -p "$temporary"
app=""
finish() { end_with_requests "$app"; }
unblock() {
  umount "$cache" 2>/dev/null || true
  rm -rf "$cache"
  mkdir -p "$cache"
}
start() {
  : > "$log" 2>/dev/null || true
  TMPDIR="${1:-$temporary}" TALVANE_PAGE_PROBE=1 "$talvane" &
  app=$!
  wait_until 60 logged "[page-probe] жду запросов" || { fail "the page probe did not start"; finish; }
}

# What the page's own policy refuses of a foreign script, image and frame
# (the directives it reports, waited for until all three have come or ten
# seconds have passed), tagged so that the server's log tells whose
# requests got through.
refused() {  # WINDOW TAG
  page_eval "$1" "(async () => {
    const seen = new Set();
    let note;
    const all = new Promise((resolve) => {
      note = (event) => { seen.add(event.effectiveDirective); if (seen.size === 3) resolve(); };
      setTimeout(resolve, 10000);
    });
    document.addEventListener('securitypolicyviolation', note);
    document.head.appendChild(Object.assign(document.createElement('script'), { src: '$origin/$2-script' }));
    document.body.appendChild(Object.assign(document.createElement('img'), { src: '$origin/$2-image' }));
    document.body.appendChild(Object.assign(document.createElement('iframe'), { src: '$origin/$2-frame' }));
    await all;
    document.removeEventListener('securitypolicyviolation', note);
    return [...seen].sort().join(' ');
  })()"
}
# A pill design whose script fetches an http address when it is mounted.
design_fetch() {  # TAG
  page_eval recording "(async () => {
    applyPillDesign({ id: 'probe', markup: '<div class=\"pd-root\"><span data-role=\"label\"></span></div>', css: '',
      js: '({ init: function () { window.designFetch = fetch(\"$origin/$1-design\").then(() => \"fetched\", () => \"refused\"); } })' });
    return window.designFetch ? await window.designFetch : 'design script did not run';
  })()"
}

blocked_stores=(
  "a file in place of the store|touch '$cache/page-filter'"
  "a read-only cache folder|mount -t tmpfs -o ro,mode=0755 tmpfs '$cache'"
)
for entry in "${blocked_stores[@]}"; do
  name=${entry%%|*}
  tag=$(echo "$name" | tr -c 'a-z\n' '-')
  unblock
  eval "${entry#*|}" || { fail "$name: could not be set up"; continue; }
  start
  page_wait main 'document.querySelector(".nav-item.active") !== null' 60 || fail "$name: settings page never started"
  page_wait recording '!!document.querySelector("[data-role=label]")' 60 || fail "$name: pill page never started"
  logged "[pages] фильтр загрузок страниц не сохранён в кэше" && pass "$name: the store's failure is logged" ||
    fail "$name: no log line for the store"
  # Neither our private folder nor a file of WebKit's compiler stays behind.
  left=$(cd "$temporary" && ls -d talvane-page-filter-* ContentRuleList* 2>/dev/null || true)
  [ -z "$left" ] && pass "$name: nothing is left in the temporary folder" || fail "$name: left $left"
  for window in main recording; do
    got=$(refused "$window" "$tag-$window") || true
    [ "$got" = '"frame-src img-src script-src-elem"' ] && pass "$name: $window refuses a foreign script, image and frame" ||
      fail "$name: $window's policy refused «$got»"
    [ "$(page_eval "$window" 'window.__TALVANE__.invoke("event.listen", { event: "probe" })')" = null ] &&
      pass "$name: $window's bridge answers" || fail "$name: $window's bridge does not answer"
  done
  got=$(page_eval main "fetch('$origin/$tag-CHANGELOG.md', { credentials: 'omit', cache: 'no-store' }).then((r) => r.status)") || true
  [ "$got" = 200 ] && pass "$name: the settings page reads a change list" || fail "$name: change list fetch: $got"
  got=$(page_eval recording "fetch('$origin/$tag-pill-fetch').then(() => 'fetched', () => 'refused')") || true
  [ "$got" = '"refused"' ] && pass "$name: the pill page cannot fetch" || fail "$name: pill fetch: $got"
  got=$(design_fetch "$tag") || true
  [ "$got" = '"refused"' ] && pass "$name: a design's script runs and cannot fetch" || fail "$name: design fetch: $got"
  stop "$app"
  app=""
  for what in main-script main-image main-frame recording-script recording-image recording-frame pill-fetch design; do
    requested "/$tag-$what" && fail "$name: the server got $tag-$what" || pass "$name: no request for $what"
  done
  requested "/$tag-CHANGELOG.md" || fail "$name: the change list never reached the server"
done

# Nowhere to compile the filter: the cache is read-only and so is the
# temporary folder. The pages stay unloaded, and the log says why.
unblock
mount -t tmpfs -o ro,mode=0755 tmpfs "$cache" || fail "no read-only cache folder"
start "$cache"
wait_until 30 logged "[pages] фильтр загрузок страниц не собран" && pass "no filter: logged" ||
  fail "no filter: no log line"
got=$(PAGE_PROBE_TIMEOUT=3 page_eval main 'location.href' 2>/dev/null; echo "status $?")
[ "$got" = "status 2" ] && pass "no filter: the settings page is not loaded" || fail "no filter: the settings page answered: $got"
got=$(PAGE_PROBE_TIMEOUT=3 page_eval recording 'location.href' 2>/dev/null; echo "status $?")
[ "$got" = "status 2" ] && pass "no filter: the pill page is not loaded" || fail "no filter: the pill page answered: $got"
stop "$app"
app=""
unblock

finish
