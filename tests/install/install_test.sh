#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, builds the demo program
# against the installed library through pkg-config, and runs it against the
# installed card stand-in (in an IPC namespace of its own: the module locks).
# Usage: install_test.sh <build dir> <source dir> <C compiler>
set -euo pipefail
build=$1 source=$2 cc=$3
scratch=$(mktemp -d)
sim=
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
test -f "$prefix/include/ztkdm/sdf.h"
test -x "$prefix/bin/cardsim"
pc=$(ls "$prefix"/lib*/pkgconfig/ztkdm.pc)
lib=$(ls "$prefix"/lib*/libztkdm.so.3)
readelf -d "$lib" | grep -q 'SONAME.*\[libztkdm\.so\.3\]' || { echo "no versioned soname"; exit 1; }

export PKG_CONFIG_PATH=$(dirname "$pc")
# shellcheck disable=SC2046
"$cc" -std=c11 "$source/tools/demo/sdf_demo.c" $(pkg-config --cflags --libs ztkdm) \
  -o "$scratch/sdf_demo"

mkdir "$scratch/cards" "$scratch/work"
printf '[module]\nclass = 91\nfirmware = FW42.6.2\nsm2_keys = 3 4\nrsa_keys = 1\n[module]\nclass = 91\nfirmware = FW42.6.2\nsm2_keys = 3 4\nrsa_keys = 1\n' >"$scratch/cards.ini"
"$prefix/bin/cardsim" --dir "$scratch/cards" --profile "$scratch/cards.ini" \
  >"$scratch/sim.out" 2>&1 </dev/null &
sim=$!
for _ in $(seq 100); do grep -q ready "$scratch/sim.out" 2>/dev/null && break; sleep 0.1; done
grep -q ready "$scratch/sim.out" || { echo "cardsim did not start"; cat "$scratch/sim.out"; exit 1; }

printf 'loglevel = 1\nlogfile = %s/ztkdm.log\ntimeout = 2\n' "$scratch/work" \
  >"$scratch/work/ztkdm.ini"
cd "$scratch/work"
LD_LIBRARY_PATH=$(dirname "$lib") ZTKDM_DEVICE_DIR=$scratch/cards \
  "$source/tests/support/in_own_ipc_namespace.sh" "$scratch/sdf_demo"
