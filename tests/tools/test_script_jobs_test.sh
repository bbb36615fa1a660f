#!/usr/bin/env bash
# tools/test.sh passes JOBS on as the parallelism of the build and of ctest;
# without JOBS ctest keeps each test preset's own. The script runs in a copy
# of its folder with cmake, ctest, the dependency script and the skip check
# stood in for, each stand-in writing down how it was called.
#   test_script_jobs_test.sh <tools/test.sh>
set -euo pipefail
script=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/tree/tools" "$scratch/bin"
cp "$script" "$scratch/tree/tools/test.sh"
printf '#!/bin/sh\nexit 0\n' >"$scratch/tree/tools/install-deps.sh"
printf 'import sys\n' >"$scratch/tree/tools/check-skips.py"
for tool in cmake ctest; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$scratch/calls" >"$scratch/bin/$tool"
done
chmod +x "$scratch/tree/tools/install-deps.sh" "$scratch/bin/cmake" "$scratch/bin/ctest"

failed=0
# check <JOBS or "unset"> <build's -j> <ctest's option, or "" for none>
check() {
  rm -f "$scratch/calls"
  if [ "$1" = unset ]; then
    env -u JOBS PATH="$scratch/bin:$PATH" "$scratch/tree/tools/test.sh" dev release >/dev/null
  else
    JOBS=$1 PATH="$scratch/bin:$PATH" "$scratch/tree/tools/test.sh" dev release >/dev/null
  fi
  local want got
  want=$(printf '%s\n' "cmake --build --preset dev -j $2" \
    "ctest --preset dev $3--output-junit" "ctest --preset dev-long $3--output-junit" \
    "cmake --build --preset release -j $2" "ctest --preset release $3--output-junit")
  got=$(grep -e '^cmake --build' -e '^ctest' "$scratch/calls" | sed 's/ --output-junit .*/ --output-junit/')
  if [ "$got" != "$want" ]; then
    echo "JOBS $1: the script ran" >&2
    echo "$got" >&2
    echo "instead of" >&2
    echo "$want" >&2
    failed=1
  fi
}
check 3 3 "-j 3 "
check unset "$(nproc)" ""
exit $failed
