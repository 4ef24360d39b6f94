# Sourced by the fetch scripts: downloads one pinned npm package archive.
# `npm pack` takes the registry from the machine's own npm configuration and
# runs no package script.

# npm_pack PACKAGE@VERSION DIR: packs into DIR and prints the archive's path.
npm_pack() {
  local package=$1 dir=$2
  if ! command -v npm >/dev/null; then
    echo "fetch: npm is needed to fetch $package" >&2
    return 1
  fi
  (cd "$dir" && npm pack --silent --ignore-scripts "$package" >/dev/null)
  ls "$dir"/*.tgz
}
