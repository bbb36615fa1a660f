#!/usr/bin/env bash
# The project's test command: installs what is missing, then configures,
# builds and tests every configuration:
#   dev          debug build, all tests, then the long ones (label "long")
#   asan         the same under AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan         debug build under ThreadSanitizer, the tests labelled "threads"
#   linux-i386   -m32 build, all native tests
#   mingw-x64    Windows x86-64 build, its tests under wine64
#   mingw-x86    Windows x86 build, compiled and linked
#   fuzz         each libFuzzer target for a fixed number of runs
# Exits non-zero on the first failure. Usage: tools/test.sh [preset...]
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(dev asan tsan linux-i386 mingw-x64 mingw-x86 fuzz)

# Wine keeps its own prefix inside the build tree, made once before the tests.
export WINEPREFIX="$PWD/build/wineprefix" WINEDEBUG=-all
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)

mkdir -p build
jobs=$(nproc)
for preset in "${presets[@]}"; do
  echo "=== $preset"
  cmake --preset "$preset" >"build/$preset.configure.log" 2>&1 || {
    cat "build/$preset.configure.log"; exit 1; }
  rm -f "build/$preset.configure.log"
  cmake --build --preset "$preset" -j "$jobs"
  case "$preset" in
    mingw-x86) ;;  # no 32-bit Wine: built and linked only
    mingw-x64)
      [ -d "$WINEPREFIX" ] || { "$wine64" wineboot --init >/dev/null 2>&1 || true; }
      ctest --preset "$preset"
      ;;
    dev)
      ctest --preset dev
      ctest --preset dev-long
      ;;
    *) ctest --preset "$preset" ;;
  esac
done
echo "=== all configurations passed: ${presets[*]}"
