#!/usr/bin/env bash
# A Java bridge's cost over C: calls per second from C and from Java through
# the bridge, from 1 and 8 threads, against one stand-in module holding the
# SM2 pairs of key index 1; both sides share one session between their
# threads. CALL is the call measured:
#   sign     an internal SM2 signature (every bridge; the default). C is
#            device/sign_bench.c through libztkdm.so; ROUNDS pairs of runs
#            of SECONDS (default 10 pairs of 2 s), C and Java in turn, the
#            order swapped every other pair. Goal: Java at most 5 % over C.
#   encrypt  (device) 16 bytes in SM4-ECB with a key handle, and
#   random   (device) generateRandom(16): cheap calls whose ~20 us exchange
#            shows the binding's own cost. C and Java take turns inside one
#            JVM (DeviceSignBench interleaved: blocks of 200 calls a thread,
#            the C blocks from device/call_bench_jni.c) for SECONDS x ROUNDS,
#            so that the machine's and the stand-in's drift hits both alike.
#            Goal: Java at most 3 % over C.
# Each pair of runs or blocks gives Java's overhead over C; the script prints
# the median rates and the median of the pairs' overheads, then the
# bridge's own cost of one call that reaches no card.
# The run has an IPC namespace of its own.
# Usage: bench/run_sign_bench.sh BRIDGE [BUILD_DIR] [SECONDS] [ROUNDS] [CALL]   (bench preset's build)
#   device   Device.sm2InternalSign                 next to SDF_InternalSign_ECC_Ex
#            Device.encrypt / generateRandom         next to SDF_Encrypt / SDF_GenerateRandom
#   xcv5580  XCV5580JniNativeImpl._jni_InternalSignECC next to SDF_InternalSign_ECC
set -euo pipefail
# The stand-in and both sides take the machine-wide System V module locks:
# the whole run goes into an IPC namespace of its own.
if [ -z "${ZTKDM_SIGN_BENCH_OWN_IPC:-}" ]; then
  export ZTKDM_SIGN_BENCH_OWN_IPC=1
  exec "$(dirname "$0")/../tests/support/in_own_ipc_namespace.sh" "$0" "$@"
fi
usage() {
  echo "usage: $0 device|xcv5580 [BUILD_DIR] [SECONDS] [ROUNDS] [sign|encrypt|random]" >&2
  exit 2
}
bridge=${1:-}
build=$(cd "${2:-build/bench}" && pwd)
seconds=${3:-2}
rounds=${4:-10}
call=${5:-sign}
# The C side's call for each bridge and call; then one row per bridge: the
# Java class path (jars under the build tree), the main class. The libraries
# are in lib/, the benchmark's own JNI library in bench/.
case $bridge/$call in
  device/sign)    c_call=ex ;;
  device/encrypt) c_call=encrypt ;;
  device/random)  c_call=random ;;
  xcv5580/sign)   c_call=plain ;;
  *) usage ;;
esac
case $bridge in
  device)  main=DeviceSignBench
           jars=(java/ztkdm-device.jar bench/device_sign_bench_java.jar) ;;
  xcv5580) main=XCV5580SignBench
           jars=(java/ztkdm-xcv5580.jar java/ztkdm-holders.jar
                 bench/xcv5580_sign_bench_java.jar) ;;
esac
class_path=$(printf "$build/%s:" "${jars[@]}")
source "$(dirname "$0")/standin.sh"
c_rate() { (cd "$work" && "$build/bench/sdf_sign_bench" "$1" "$seconds" "$c_call"); }
java_rate() {
  (cd "$work" && java -Djava.library.path="$build/lib:$build/bench" -cp "${class_path%:}" \
     "$main" "$@")
}
median() {
  sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Java's extra time per call over C's, in per cent, from one pair of rates.
overhead() { echo "scale=2; 100 * $1 / $2 - 100" | bc; }

if [ "$call" != sign ]; then
  printf '%s %s: C and Java in turn in one JVM, blocks of 200 calls a thread, %s s\n' \
    "$bridge" "$call" "$((seconds * rounds))"
  printf '%-8s %12s %12s %10s %8s\n' threads "C calls/s" "Java" overhead pairs
  for threads in 1 8; do
    read -r c j o n < <(java_rate interleaved "$threads" "$((seconds * rounds))" "$call")
    printf '%-8s %12s %12s %9s%% %8s\n' "$threads" "$c" "$j" "$o" "$n"
    [ "$threads" = 1 ] && c1=$c
  done
else
  printf '%s %s: medians of %s interleaved pairs of %s s runs\n' "$bridge" "$call" "$rounds" "$seconds"
  printf '%-8s %12s %12s %10s %18s\n' threads "C calls/s" "Java" overhead "pairs (range)"
  for threads in 1 8; do
    : >"$work/c" && : >"$work/j" && : >"$work/o"
    for ((i = 0; i < rounds; i++)); do
      if ((i % 2 == 0)); then
        c=$(c_rate "$threads") && j=$(java_rate "$threads" "$seconds")
      else
        j=$(java_rate "$threads" "$seconds") && c=$(c_rate "$threads")
      fi
      echo "$c" >>"$work/c" && echo "$j" >>"$work/j" && overhead "$c" "$j" >>"$work/o"
    done
    c=$(median <"$work/c")
    [ "$threads" = 1 ] && c1=$c
    printf '%-8s %12s %12s %9s%% %8s..%s%%\n' "$threads" "$c" "$(median <"$work/j")" \
      "$(median <"$work/o")" "$(sort -n "$work/o" | head -1)" "$(sort -n "$work/o" | tail -1)"
  done
fi
printf 'bridge cost of a native that reaches no card: %s ns a call (a %s call from C: %s us)\n' \
  "$(java_rate overhead)" "$call" "$(echo "scale=1; 1000000 / $c1" | bc)"
