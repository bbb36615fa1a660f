#!/usr/bin/env bash
# Instructions of the Device binding's cheap natives next to the same SDF
# call from C, counted by callgrind: repeatable where a busy machine moves
# the rates of run_sign_bench.sh by more than the binding costs. Runs
# DeviceSignBench interleaved from one thread (interpreted, so the JIT adds
# nothing under valgrind) against one stand-in module in an IPC namespace of
# its own, collecting inside the Device natives and inside the C side's loop
# only, and prints the calling tree of both with per-callee counts.
# Usage: bench/device/callgrind_calls.sh [BUILD_DIR] [SECONDS] [encrypt|random] [callgrind options...]
#   e.g. bench/device/callgrind_calls.sh build/bench 3 encrypt --cache-sim=yes
set -euo pipefail
if [ -z "${ZTKDM_CALLGRIND_OWN_IPC:-}" ]; then
  export ZTKDM_CALLGRIND_OWN_IPC=1
  exec "$(dirname "$0")/../../tests/support/in_own_ipc_namespace.sh" "$0" "$@"
fi
build=$(cd "${1:-build/bench}" && pwd)
seconds=${2:-3}
call=${3:-encrypt}
shift $(($# < 3 ? $# : 3))
source "$(dirname "$0")/../standin.sh"
(cd "$work" && valgrind -q --tool=callgrind --callgrind-out-file="$work/out" "$@" \
   --toggle-collect='Java_com_velora_device_kdm_local_Device_*' \
   --toggle-collect=Java_DeviceSignBench_cCalls \
   java -Xint -Djava.library.path="$build/lib:$build/bench" \
   -cp "$build/java/ztkdm-device.jar:$build/bench/device_sign_bench_java.jar" \
   DeviceSignBench interleaved 1 "$seconds" "$call" >/dev/null)
# The natives' and the C loop's trees: inclusive counts, the call counts in
# parentheses give the per-call figures.
callgrind_annotate --inclusive=yes --tree=calling "$work/out" 2>/dev/null |
  awk '/^ *[0-9,]+ .*\* .*(Native<|Java_DeviceSignBench_cCalls|Answer\(|\?\?\?:device::[A-Za-z]+\()/ { show = 1 }
       /^$/ { show = 0 } show'
