#!/usr/bin/env bash
# The Device binding's cost over C: SDF_InternalSign_ECC_Ex calls per second
# from C (sign_bench.c, through libztkdm.so) and Device.sm2InternalSign from
# Java (DeviceSignBench.java, through libdevice.so), from 1 and 8 threads, in
# one run against one stand-in module holding the SM2 pairs of key index 1.
# Goal: Java reaches at least 0.95 of C. Each rate is measured five times, C
# and Java in turn, and the medians are compared: the stand-in's signature
# dominates a call and varies from run to run by a few per cent, so the
# binding's own cost per call (a native that reaches no card) is shown too.
# Usage: bench/device/run_sign_bench.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
build=${1:-build/release}
seconds=${2:-2}
work=$(mktemp -d)
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; rm -rf "$work"' EXIT

printf '[module]\nclass = 91\nsm2_keys = 1 2\n' >"$work/cards.ini"
printf 'loglevel = 1\nlogfile = %s/ztkdm.log\n' "$work" >"$work/ztkdm.ini"
coproc SIM { exec "$build/cardsim/cardsim" --dir "$work/cards" --profile "$work/cards.ini"; }
sim=$SIM_PID
read -r -t 10 line <&"${SIM[0]}" && [ "$line" = ready ] || { echo "cardsim did not start"; exit 1; }
export ZTKDM_DEVICE_DIR="$work/cards"
root=$PWD
c_rate() { (cd "$work" && "$root/$build/bench/device_sign_bench" "$1" "$seconds"); }
java_rate() {
  (cd "$work" && java -Djava.library.path="$root/$build/device" \
     -cp "$root/$build/device/device_java.jar:$root/$build/bench/device_sign_bench_java.jar" \
     DeviceSignBench "$1" "$seconds")
}
median() { sort -n | sed -n 3p; }

printf '%-8s %14s %14s %8s\n' threads "C calls/s" "Java calls/s" ratio
for threads in 1 8; do
  c=$(for i in 1 2 3 4 5; do c_rate "$threads"; done | median)
  j=$(for i in 1 2 3 4 5; do java_rate "$threads"; done | median)
  printf '%-8s %14s %14s %8s\n' "$threads" "$c" "$j" "$(echo "scale=3; $j / $c" | bc)"
done
overhead=$(java_rate overhead)
printf 'binding cost of a native that reaches no card: %s ns a call (a signature: %s us)\n' \
  "$overhead" "$(echo "1000000 / $c" | bc)"
