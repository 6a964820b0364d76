#!/usr/bin/env bash
# Renders the web service's status page for a demo store in headless Chromium and saves it as a
# PNG, so that a person can look at the colours, the times and the layout.
#
#   tools/web/render_status_page.sh [output.png] [rows]
#
# Needs the web_status_demo program (cmake --build <build> --target web_status_demo) and Debian's
# chromium (scripts/setup installs it). BUILD_DIR picks the build folder (default build/default).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="$(realpath -m "${1:-status_page.png}")"
rows="${2:-40}"
mkdir -p "$(dirname "$out")"
height=$((40 + 23 * (rows + 1)))
build="${BUILD_DIR:-$here/build/default}"
demo="$build/bench/web_status_demo"

[ -x "$demo" ] || { echo "missing $demo: build the web_status_demo target first" >&2; exit 1; }
command -v chromium >/dev/null || { echo "chromium is not installed (scripts/setup)" >&2; exit 1; }

work="$(mktemp -d)"
demo_pid=""
cleanup() {
    [ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null && wait "$demo_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The demo serves until its standard input closes; keep a pipe open to it.
mkfifo "$work/stdin"
"$demo" "$rows" <"$work/stdin" >"$work/demo.out" 2>"$work/demo.err" &
demo_pid=$!
exec 3>"$work/stdin"

for _ in $(seq 1 100); do
    grep -q '^PORT ' "$work/demo.out" 2>/dev/null && break
    sleep 0.1
done
read -r _ port _ user _ password <"$work/demo.out" || { cat "$work/demo.err" >&2; exit 1; }

# Chromium loads the page from the running service with the demo's page credentials. The page
# declares no character set; a browser set to Hungarian reads it as Windows-1250, as the desktop
# browsers of its users do.
url="http://$user:$password@127.0.0.1:$port/query"
curl -sS --fail --noproxy '*' -o /dev/null "$url"

chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$work/profile" --lang=hu-HU --accept-lang=hu-HU \
    --window-size=1280,"$height" --hide-scrollbars \
    --screenshot="$out" "$url" >"$work/chromium.log" 2>&1 || {
    cat "$work/chromium.log" >&2
    exit 1
}
exec 3>&-
echo "$out"
