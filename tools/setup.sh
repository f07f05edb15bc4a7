#!/usr/bin/env bash
# Installs the Debian packages, builds the plug-in, installs the LV2 and VST3 for the current
# user (~/.lv2, ~/.vst3) and runs the main job: a demo file processed through the installed
# plug-in binary by our own small host.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"

"$root/tools/install-packages.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
CCACHE_SLOPPINESS=time_macros CCACHE_BASEDIR="$root" cmake --build "$build" --target Spindrel_VST3 Spindrel_LV2 Spindrel_Standalone spindrel-host

artefacts="$build/Spindrel_artefacts/Release"
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/Spindrel.vst3" "$HOME/.lv2/Spindrel.lv2"
cp -r "$artefacts/VST3/Spindrel.vst3" "$HOME/.vst3/"
cp -r "$artefacts/LV2/Spindrel.lv2" "$HOME/.lv2/"
echo "Installed $HOME/.vst3/Spindrel.vst3 and $HOME/.lv2/Spindrel.lv2"

host="$build/tools/spindrel-host"
"$host" --make-demo "$build/demo.wav"
"$host" --plugin "$HOME/.vst3/Spindrel.vst3" "$build/demo.wav" "$build/demo-processed.wav"
echo "Processed audio: $build/demo-processed.wav"
