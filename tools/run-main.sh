#!/usr/bin/env bash
# The main job: builds the release libraries and shows what was built.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

echo
echo "Built libraries (build/release):"
for lib in build/release/sdf/libztkdm.so; do
  printf '  %s\n' "$lib"
  printf '    %s\n' "$(file -b "$lib")"
  count=$(nm -D --defined-only "$lib" | wc -l)
  printf '    %s exported names\n' "$count"
done
