#!/usr/bin/env bash
# The windows keep foreign content out. In the real talvane under Xvfb,
# with a loopback web server that logs every request: a top-frame
# navigation, a new window, an iframe, an object, a meta refresh, foreign
# resources and a link dropped onto the settings window each leave the
# window on its own page, and the server gets none of them. Frames inside
# the page cannot reach the bridge. What must keep working does: the page's
# own fetch of a change list, the back end's request to the service.
#
# Usage: foreign_content_e2e.sh <talvane binary> <link_source binary>
set -euo pipefail
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/page_session.sh"
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
link_source=$2

source "$here/request_log.sh"

TALVANE_PAGE_PROBE=1 "$talvane" &
app=$!
wait_until 60 logged "[page-probe] жду запросов" || fail "the page probe did not start"
page_wait main 'document.querySelector(".nav-item.active") !== null' 60 || fail "settings page never started"
page_wait recording '!!document.querySelector("[data-role=label]")' 60 || fail "pill page never started"

finish() { end_with_requests "$app"; }
own_page() {  # WINDOW PAGE: the window still shows its page and its bridge answers
  [ "$(page_eval "$1" 'location.href')" = "\"talvane://localhost/$2\"" ] &&
    [ "$(page_eval "$1" 'window.__TALVANE__.invoke("event.listen", { event: "probe" })')" = null ]
}

# Each attempt runs in the page; then, after a while, the window must still
# show its own page and the server must have seen nothing of it.
attempts=(
  "navigation|location.href = '$origin/navigation'"
  "new window|window.open('$origin/new-window')"
  "iframe|document.body.insertAdjacentHTML('beforeend', '<iframe src=\"$origin/iframe\"></iframe>')"
  "object|document.body.insertAdjacentHTML('beforeend', '<object data=\"$origin/object\" type=\"text/html\"></object>')"
  "meta refresh|document.head.insertAdjacentHTML('beforeend', '<meta http-equiv=\"refresh\" content=\"0;url=$origin/meta\">')"
  "image and script|document.body.insertAdjacentHTML('beforeend', '<img src=\"$origin/image\">'); document.head.appendChild(Object.assign(document.createElement('script'), {src: '$origin/script'}))"
  "style sheet|document.head.insertAdjacentHTML('beforeend', '<link rel=\"stylesheet\" href=\"$origin/style\">')"
)
for window in main recording; do
  page=index.html
  [ "$window" = recording ] && page=recording.html
  for attempt in "${attempts[@]}"; do
    name=${attempt%%|*}
    page_eval "$window" "(() => { ${attempt#*|}; return null; })()" > /dev/null || true
  done
  sleep 3
  # Whatever follows needs the page: a window that left it ends the test.
  own_page "$window" "$page" && pass "$window: stays on its own page" || { fail "$window: left its page"; finish; }
done
for path in navigation new-window iframe object meta image script style; do
  requested "/$path" && fail "the server got /$path" || pass "no request for /$path"
done

# Frames that would post to the bridge: a foreign document in a data:
# address and a sandboxed one never run; a frame of our own page settles
# (its load event) on an empty document; a frame whose script runs finds no
# channel, and a call it dispatches, on its own document or on the top one,
# is never carried out (the call emits an event that the top page listens
# to).
got=$(page_eval main '(async () => {
  const reports = [];
  const listen = (event) => reports.push(String(event.data));
  window.addEventListener("message", listen);
  let heard = false;
  const unlisten = await window.__TALVANE__.listen("frame-probe", () => { heard = true; });
  const probe = "<script>const c = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.talvane;" +
    "parent.postMessage(c ? \"channel\" : \"no channel\", \"*\"); if (c) c.postMessage(\"{}\");<\/script>";
  document.body.insertAdjacentHTML("beforeend", "<iframe src=\"data:text/html," + encodeURIComponent(probe) + "\"></iframe>");
  const sandboxed = document.createElement("iframe");
  sandboxed.setAttribute("sandbox", "allow-scripts");
  sandboxed.srcdoc = probe;
  document.body.appendChild(sandboxed);
  const own = document.createElement("iframe");
  const ownSettled = new Promise((resolve) => {
    own.addEventListener("load", () => resolve("load"));
    setTimeout(() => resolve("no load event"), 10000);
  });
  own.src = "index.html?framed";
  document.body.appendChild(own);
  const ownEvent = await ownSettled;
  const inner = document.createElement("iframe");
  document.body.appendChild(inner);
  const w = inner.contentWindow;
  const channel = !!(w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.talvane);
  const answered = await new Promise((resolve) => {
    for (const doc of [w.document, w.top.document]) doc.addEventListener("talvane-bridge-reply", () => resolve(true));
    [w.document, w.top.document].forEach((doc, i) => {
      const call = { id: 900 + i, message: { kind: "invoke", name: "event.emit", args: { event: "frame-probe" } } };
      doc.dispatchEvent(new w.CustomEvent("talvane-bridge-call", { detail: JSON.stringify(call), cancelable: true }));
    });
    setTimeout(() => resolve(false), 3000);
  });
  await unlisten();
  window.removeEventListener("message", listen);
  const top = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.talvane);
  let framed;
  try { framed = own.contentWindow.location.href; } catch (error) { framed = "unreachable"; }
  return { reports, channel, answered, heard, top, framed, ownEvent };
})()') || true
[ "$got" = '{"reports":[],"channel":false,"answered":false,"heard":false,"top":false,"framed":"about:blank","ownEvent":"load"}' ] &&
  pass "no frame reaches the bridge, our own page is not framed, and no page sees its channel" ||
  fail "frames and the bridge: $got"

# A link dropped onto the settings window: the page sees the drag, the
# window stays, the server sees nothing.
page_show main
wait_until 10 has_visible_window "$app" || fail "settings window not shown"
settings=$(xdotool search --onlyvisible --pid "$app" --name "Тальвейн" | head -n1)
xdotool windowmove "$settings" 300 0
page_eval main '(() => { window.dragSeen = false; document.addEventListener("dragenter", () => { window.dragSeen = true; }); return null; })()' > /dev/null
"$link_source" "$origin/dropped" &
source_app=$!
source_shown() { [ -n "$(xdotool search --onlyvisible --name talvane-link-source 2>/dev/null)" ]; }
wait_until 20 source_shown || fail "no drag source"
sleep 0.5
xdotool mousemove 100 50 mousedown 1
for x in 110 130 160 200 260 330 400 480 560; do xdotool mousemove "$x" 200; sleep 0.1; done
sleep 0.5
xdotool mouseup 1
sleep 3
[ "$(page_eval main 'window.dragSeen')" = true ] && pass "the drag reached the page" || fail "the drag never reached the page"
own_page main index.html && pass "main: a dropped link leaves it on its page" || { fail "main: left its page after a drop"; finish; }
requested /dropped && fail "the server got the dropped link" || pass "no request for the dropped link"
stop "$source_app"

# Still working: the page's fetch of a change list beside an update feed,
# and the back end's request to the language-model service.
got=$(page_eval main "fetch('$origin/CHANGELOG.md', { credentials: 'omit', cache: 'no-store' }).then((r) => r.status)")
[ "$got" = 200 ] && requested /CHANGELOG.md && pass "the page reads a change list" || fail "change list fetch: $got"
page_eval main "window.__TALVANE__.invoke('cmd_list_models', { baseUrl: '$origin/v1', apiKey: null }).catch(String)" > /dev/null
requested /v1/models && pass "the back end asks the service" || fail "the service got no request"

finish
