#!/usr/bin/env bash
# Refreshes third_party/lightweight-charts from the npm registry: the library's standalone
# production build (what the report page embeds), its licence and notice, and the version.
#   tools/fetch_lightweight_charts.sh [VERSION]   the version kept in VERSION when left out
set -euo pipefail
cd "$(dirname "$0")/.."
dest=third_party/lightweight-charts
version=${1:-$(cat "$dest/VERSION")}
case "$version" in
    5.*) ;;
    *) echo "lightweight-charts: the page is written for the 5.x series, not $version" >&2; exit 2 ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# npm pack fetches the published tarball alone: no install scripts, no dependencies.
(cd "$work" && npm pack --silent "lightweight-charts@$version" >/dev/null)
tar -xzf "$work"/lightweight-charts-*.tgz -C "$work"
package=$work/package
[ "$(node -p "require('$package/package.json').license")" = Apache-2.0 ] ||
    { echo "lightweight-charts $version is no longer Apache-2.0; not refreshed" >&2; exit 1; }

cp "$package/dist/lightweight-charts.standalone.production.js" "$dest/"
cp "$package/LICENSE" "$dest/LICENSE"
if [ -f "$package/NOTICE" ]; then cp "$package/NOTICE" "$dest/NOTICE"; fi
printf '%s\n' "$version" > "$dest/VERSION"
echo "lightweight-charts $version in $dest" >&2
