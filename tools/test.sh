#!/usr/bin/env bash
# The project's test command: installs what is missing, then configures,
# builds and tests every configuration:
#   dev          debug build, all tests, then the long ones (label "long")
#   clang-dev    the dev build compiled by clang, all tests but the long ones
#   asan         the same under AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan         debug build under ThreadSanitizer, the tests labelled "threads"
#   linux-i386   -m32 build, all native tests
#   mingw-x64    Windows x86-64 build, its tests under wine64
#   mingw-x86    Windows x86 build, its tests under 32-bit Wine (win32 prefix)
#   fuzz         each libFuzzer target for a fixed number of runs
#   release, release-i386, release-mingw-x64, release-mingw-x86
#                the release artefacts of each platform, and each shipped
#                library's export table checked against its list
# Every build treats a compiler warning as an error (ZTKDM_WERROR). JOBS sets
# the build's parallelism (default: every processor) and ctest's (default:
# each test preset's own).
# After each test run, a test that skipped without a declared reason (or
# ran nothing) fails it too (tools/check-skips.py).
# Exits non-zero on the first failure. Usage: tools/test.sh [preset...]
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(dev clang-dev asan tsan linux-i386 mingw-x64 mingw-x86 fuzz
                                     release release-i386 release-mingw-x64 release-mingw-x86)

# Wine keeps its own prefixes inside the build tree, each made once before the
# tests: a win64 one for wine64, a win32 one for the 32-bit Wine.
export WINEPREFIX="$PWD/build/wineprefix" WINEDEBUG=-all
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
wine32_prefix="$PWD/build/wineprefix32"
wine32=/usr/lib/wine/wine
[ -x "$wine32" ] || wine32=$(command -v wine)

mkdir -p build
jobs=${JOBS:-$(nproc)}
ctest_jobs=()
[ -z "${JOBS:-}" ] || ctest_jobs=(-j "$JOBS")

# ctest for a preset, then the check that no test left out what it was meant
# to run (tools/check-skips.py; the GoogleTest skips allowed, each with its
# reason, are in tests/allowed_skips.txt). The report keeps every entry's
# whole output.
run_ctest() {
  local results="$PWD/build/$1.tests.xml"
  rm -f "$results"
  ctest --preset "$1" "${ctest_jobs[@]}" --output-junit "$results" \
    --test-output-size-passed 16777216 --test-output-size-failed 16777216
  python3 tools/check-skips.py "$results" tests/allowed_skips.txt
}
for preset in "${presets[@]}"; do
  echo "=== $preset"
  cmake --preset "$preset" -DZTKDM_WERROR=ON >"build/$preset.configure.log" 2>&1 || {
    cat "build/$preset.configure.log"; exit 1; }
  rm -f "build/$preset.configure.log"
  cmake --build --preset "$preset" -j "$jobs"
  case "$preset" in
    mingw-x86)
      [ -d "$wine32_prefix" ] || { WINEARCH=win32 WINEPREFIX="$wine32_prefix" \
        "$wine32" wineboot --init >/dev/null 2>&1 || true; }
      WINEPREFIX="$wine32_prefix" run_ctest "$preset"
      ;;
    mingw-x64)
      [ -d "$WINEPREFIX" ] || { "$wine64" wineboot --init >/dev/null 2>&1 || true; }
      run_ctest "$preset"
      ;;
    dev)
      run_ctest dev
      run_ctest dev-long
      ;;
    *) run_ctest "$preset" ;;
  esac
done
echo "=== all configurations passed: ${presets[*]}"
