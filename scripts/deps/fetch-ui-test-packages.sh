#!/usr/bin/env bash
# Installs the pinned npm packages of the page tests (tests/ui: playwright-core,
# which drives Debian's chromium; no browser is downloaded). Skipped when
# node_modules was installed from the same package-lock.json.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
dir="$root/tests/ui"
stamp="$dir/node_modules/.talvane-lock.sha256"
want=$(sha256sum < "$dir/package-lock.json" | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then exit 0; fi
if ! command -v npm >/dev/null; then
  echo "fetch: npm is needed for the page tests (tests/ui)" >&2
  exit 1
fi
echo "fetch: npm ci in tests/ui"
(cd "$dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
echo "$want" > "$stamp"
