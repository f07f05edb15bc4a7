#!/usr/bin/env bash
# Renders the README picture: the editor, headless, while the demo file plays through the
# processor in real time, so the display shows curves and trails. No display needed.
#
# usage: tools/render-window.sh [BUILD_DIR] [OUTPUT.png] [SECONDS]
#        (defaults: build, docs/window.png, 4)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-$root/build}")"
output="$(realpath -m "${2:-$root/docs/window.png}")"
seconds="${3:-4}"
export CCACHE_SLOPPINESS=time_macros CCACHE_BASEDIR="$root"

[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" --target spindrel-host spindrel-window

demo="$build/demo.wav"
[ -f "$demo" ] || "$build/tools/spindrel-host" --make-demo "$demo"

# A fresh home, so the preset menu shows what a first start shows.
home="$(mktemp -d "${TMPDIR:-/tmp}/spindrel-render.XXXXXX")"
trap 'rm -rf "$home"' EXIT
mkdir -p "$(dirname "$output")"
HOME="$home" "$build/tools/spindrel-window" --headless --play "$demo" --seconds "$seconds" --snapshot "$output" < /dev/null
