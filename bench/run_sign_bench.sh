#!/usr/bin/env bash
# A Java bridge's cost over C: internal SM2 signatures per second from C
# (device/sign_bench.c, through libztkdm.so) and from Java through the
# bridge, from 1 and 8 threads, in one run against one stand-in module
# holding the SM2 pairs of key index 1; both sides share one session between
# their threads. Goal: Java at most 5 % over C (a Java/C rate ratio of at
# least 0.95). Each rate is measured ROUNDS times (default 5), C and Java in
# turn, and the medians are compared: the stand-in's signature dominates a
# call and varies from run to run by a few per cent, so the bridge's own
# cost per call (a native refused before it reaches the card) is shown too.
# The run has an IPC namespace of its own.
# Usage: bench/run_sign_bench.sh BRIDGE [BUILD_DIR] [SECONDS] [ROUNDS]   (bench preset's build)
#   device   Device.sm2InternalSign                 next to SDF_InternalSign_ECC_Ex
#   xcv5580  XCV5580JniNativeImpl._jni_InternalSignECC next to SDF_InternalSign_ECC
set -euo pipefail
# The stand-in and both sides take the machine-wide System V module locks:
# the whole run goes into an IPC namespace of its own.
if [ -z "${ZTKDM_SIGN_BENCH_OWN_IPC:-}" ]; then
  export ZTKDM_SIGN_BENCH_OWN_IPC=1
  exec "$(dirname "$0")/../tests/support/in_own_ipc_namespace.sh" "$0" "$@"
fi
usage() { echo "usage: $0 device|xcv5580 [BUILD_DIR] [SECONDS] [ROUNDS]" >&2; exit 2; }
bridge=${1:-}
build=$(cd "${2:-build/bench}" && pwd)
seconds=${3:-2}
rounds=${4:-5}
# One row per bridge: the C side's call, the Java class path (jars under the
# build tree), the main class. The libraries are in lib/.
case $bridge in
  device)  c_call=ex;    main=DeviceSignBench
           jars=(java/ztkdm-device.jar bench/device_sign_bench_java.jar) ;;
  xcv5580) c_call=plain; main=XCV5580SignBench
           jars=(java/ztkdm-xcv5580.jar java/ztkdm-holders.jar
                 bench/xcv5580_sign_bench_java.jar) ;;
  *) usage ;;
esac
class_path=$(printf "$build/%s:" "${jars[@]}")
work=$(mktemp -d)
sim=
trap '[ -n "$sim" ] && kill "$sim" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

printf '[module]\nclass = 91\nsm2_keys = 1 2\n' >"$work/cards.ini"
printf 'loglevel = 1\nlogfile = %s/ztkdm.log\n' "$work" >"$work/ztkdm.ini"
coproc SIM { exec "$build/cardsim/cardsim" --dir "$work/cards" --profile "$work/cards.ini"; }
sim=$SIM_PID
read -r -t 10 line <&"${SIM[0]}" && [ "$line" = ready ] || { echo "cardsim did not start"; exit 1; }
export ZTKDM_DEVICE_DIR="$work/cards"
c_rate() { (cd "$work" && "$build/bench/sdf_sign_bench" "$1" "$seconds" "$c_call"); }
java_rate() {
  (cd "$work" && java -Djava.library.path="$build/lib" -cp "${class_path%:}" \
     "$main" "$@")
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%s: signatures/s, medians of %s runs of %s s\n' "$bridge" "$rounds" "$seconds"
printf '%-8s %14s %14s %8s %10s\n' threads "C" "Java" ratio overhead
for threads in 1 8; do
  : >"$work/c" && : >"$work/j"
  for ((i = 0; i < rounds; i++)); do
    c_rate "$threads" >>"$work/c"
    java_rate "$threads" "$seconds" >>"$work/j"
  done
  c=$(median <"$work/c")
  j=$(median <"$work/j")
  [ "$threads" = 1 ] && c1=$c
  printf '%-8s %14s %14s %8s %9s%%\n' "$threads" "$c" "$j" \
    "$(echo "scale=3; $j / $c" | bc)" "$(echo "scale=1; 100 * $c / $j - 100" | bc)"
done
printf 'bridge cost of a native that reaches no card: %s ns a call (a signature: %s us)\n' \
  "$(java_rate overhead)" "$(echo "1000000 / $c1" | bc)"
