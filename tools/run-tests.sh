#!/usr/bin/env bash
# Runs every test: installs what the tests need, builds, runs the suite in Release, then the
# unit tests under AddressSanitizer + UndefinedBehaviorSanitizer, and the unit tests and the
# validator's cross-thread check under ThreadSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
export CCACHE_SLOPPINESS=time_macros CCACHE_BASEDIR="$root"

"$root/tools/install-packages.sh" "$root"/tools/packages-*.txt

configure() { cmake -S "$root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release "${@:2}" >/dev/null; }

echo "== Release build and full suite"
configure "$root/build"
cmake --build "$root/build" -j "$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: unit tests"
configure "$root/build-asan" -DSPINDREL_SANITIZE=address,undefined -DSPINDREL_IMAGES_FROM="$root/build/resources/images"
cmake --build "$root/build-asan" -j "$jobs" --target spindrel_tests
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$root/build-asan/tests/spindrel_tests" --gtest_brief=1

echo "== ThreadSanitizer: unit tests, and the validator's cross-thread check on the built plug-ins"
configure "$root/build-tsan" -DSPINDREL_SANITIZE=thread -DSPINDREL_IMAGES_FROM="$root/build/resources/images"
cmake --build "$root/build-tsan" -j "$jobs" --target spindrel_tests spindrel-validate
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
# The display's single-threaded painting tests give TSan nothing to watch and are its slowest by
# far; the display's cross-thread test stays.
"$root/build-tsan/tests/spindrel_tests" --gtest_brief=1 --gtest_filter='-SpectralMeterFastPaint.*:SpectralMeterPaint.*'
"$root/build-tsan/tools/spindrel-validate" --only threads
unset TSAN_OPTIONS

echo "== Release suite"
cd "$root/build"
ctest --output-on-failure -j "$jobs"
