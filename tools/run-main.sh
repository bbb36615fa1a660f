#!/usr/bin/env bash
# The main job: builds the release artefacts (preset release), lists every
# library, then drives them against the card stand-ins:
# - tools/demo/sdf_demo.c on libztkdm.so through its public header, against
#   cardsim with two class-91 modules (32-bit frames, whose cipher requests
#   offer SM4; the stand-in's default class-121 modules have the _22
#   requests, which do not): SM4 encryption and decryption, SM2 key pairs
#   generated into the card, signatures, SM2 encryption, SM2 key agreement,
#   RSA and the user-data area;
# - a Java program on libdevice.so (tools/demo/DeviceDemo.java) and one on
#   libXCV5580JniNativeImpl.so (tools/demo/Xcv5580Demo.java), on a stand-in
#   of one class-91 module;
# - tools/demo/bp_demo.c on libXCV4470JniNativeImpl.so with the FPGA driver
#   stand-in (libfpgasim.so) in front of the C library: logons, card random,
#   SM2 with a free-standing key pair, a host-store key whose cipher runs on
#   the card, an RSA container pair signing and an SM2 one encrypting;
# - a Java program on the natives of libXCV4470JniNativeImpl.so with the FPGA
#   stand-in (tools/demo/Xcv4470Demo.java).
# The build's output goes to build/run-main/build.log (its last lines are
# printed when it fails; ninja's progress is shown). The BP provider writes a
# trace line to standard output for every request the card refuses; those
# lines go to build/run-main/provider-trace.log and one line sums them up.
# The last line is the verdict. JOBS sets the build's parallelism (default:
# every processor).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}
build=build/release
logs=build/run-main
step="installing the packages"
cards= work= sim=
finish() {
  local rc=$?
  trap - EXIT
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  [ -n "$cards" ] && rm -rf "$cards" "$work"
  echo
  if [ "$rc" -eq 0 ]; then
    echo "run-main: PASSED: release build, every library listed, the SDF library, the Device and XCV5580 bridges, the BP provider and the XCV4470 bridge driven against the stand-ins"
  else
    echo "run-main: FAILED while $step (exit code $rc)"
  fi
  exit "$rc"
}
trap finish EXIT

tools/install-deps.sh
mkdir -p "$logs"
rm -f "$logs"/*.log

# Ninja prints "[done/total] what"; the counter is shown, everything goes to
# the log.
progress() {
  if [ -t 1 ]; then
    awk '/^\[[0-9]+\/[0-9]+\]/ { printf "\r  %s", $1; fflush() } END { print "" }'
  else
    awk '/^\[[0-9]+\/[0-9]+\]/ { split(substr($1, 2), n, "/"); p = int(100 * n[1] / n[2]);
           if (p >= shown + 10 || n[1] == n[2]) { printf "  %s %d%%\n", $1, p; shown = p; fflush() } }'
  fi
}
step="configuring the release build (preset release, log $logs/build.log)"
echo "Building the release artefacts (preset release, $jobs jobs, log $logs/build.log):"
if ! cmake --preset release >"$logs/build.log" 2>&1; then
  tail -n 40 "$logs/build.log"; exit 1
fi
step="building the release artefacts (log $logs/build.log)"
set +e
cmake --build --preset release -j "$jobs" 2>&1 | tee -a "$logs/build.log" | progress
rc=${PIPESTATUS[0]}
set -e
if [ "$rc" -ne 0 ]; then
  echo "The build failed; the last lines of $logs/build.log:"
  tail -n 40 "$logs/build.log"
  exit "$rc"
fi

step="listing the libraries"
echo
echo "Built libraries ($build/lib):"
for lib in libztkdm.so libdevice.so libXCV5580JniNativeImpl.so libXCV4470JniNativeImpl.so \
           libOpenSSLUtilJni.so libfpgasim.so; do
  f=$build/lib/$lib
  printf '  %s: %s; %s exported names\n' "$lib" "$(file -L -b "$f" | cut -d, -f1-2)" \
    "$(nm -D --defined-only "$f" | wc -l)"
done
echo "Jars ($build/java): $(cd "$build/java" && ls ztkdm-*-[0-9]*.jar | tr '\n' ' ')"
jar() { printf '%s' "$root/$build/java/ztkdm-$1.jar"; }
libdir=$root/$build/lib

cards=$(mktemp -d)
work=$(mktemp -d)
trace=$logs/provider-trace.log
: >"$trace"
# The provider's trace lines (each after an empty line) go to the trace
# file; every other line is printed.
without_trace() {
  awk -v trace="$root/$trace" '
    /^\{\{-/ { print >> trace; blank = 0; next }
    /^$/ { if (blank) print ""; blank = 1; next }
    { if (blank) print ""; blank = 0; print; fflush() }
    END { if (blank) print "" }'
}
# A Java program's output, checked for a misuse of JNI (-Xcheck:jni).
jni_checked() {
  tee "$work/java.out"
  ! grep -q 'in native method' "$work/java.out"
}

start_cardsim() {
  coproc SIM { exec "$build/cardsim/cardsim" --dir "$cards" --profile "$1"; }
  sim=$SIM_PID
  read -r -t 10 line <&"${SIM[0]}" && [ "$line" = ready ]
}
stop_cardsim() { kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null; sim=; }

# Card key numbers 3 and 4 (the SM2 pairs of key index 2) and an RSA pair
# under card key 1 are set up at start; firmware FW42.6.2 is the first that
# agrees SM2 keys.
printf '[module]\nclass = 91\nname = KV19-XP-01\nfirmware = FW42.6.2\nsm2_keys = 3 4\nrsa_keys = 1\n[module]\nclass = 91\nname = KV19-XP-02\nfirmware = FW42.6.2\nsm2_keys = 3 4\nrsa_keys = 1\n' \
  >"$work/cards.ini"
step="starting the card stand-in"
start_cardsim "$work/cards.ini"
echo
echo "Card stand-in serving: $(ls "$cards" | grep ztpci | tr '\n' ' ')"

# The library reads ztkdm.ini from its working directory: log to a file there.
printf 'loglevel = 4\nlogfile = %s/ztkdm.log\n' "$work" >"$work/ztkdm.ini"
echo
step="running sdf_demo on libztkdm.so"
(cd "$work" && ZTKDM_DEVICE_DIR="$cards" "$root/$build/tools/demo/sdf_demo")
echo
echo "Last lines of the library's log:"
tail -n 5 "$work/ztkdm.log" | sed 's/^/  /'
echo

# The Device binding in a real JVM: one Device shared by every thread of
# tools/demo/DeviceDemo.java, on a stand-in of its own with one class-91
# module (a restore on a two-module device without work mode leaves the second
# module's run open). -Xcheck:jni: the VM checks each JNI call the binding
# makes. The JVM finds the libraries by java.library.path alone.
stop_cardsim
printf '[module]\nclass = 91\nname = KV19-XP-01\nfirmware = FW42.6.2\n' >"$work/java-cards.ini"
step="starting the card stand-in for the Java programs"
start_cardsim "$work/java-cards.ini"
step="running DeviceDemo on libdevice.so"
echo "Java Device binding (libdevice.so) in $(java -version 2>&1 | head -n 1):"
(cd "$work" && ZTKDM_DEVICE_DIR="$cards" java -Xcheck:jni -Djava.library.path="$libdir" \
   -cp "$(jar device):$root/$build/tools/demo/device_demo.jar" DeviceDemo) | jni_checked
echo

# The XCV5580 bridge in a real JVM, on the same stand-in.
step="running Xcv5580Demo on libXCV5580JniNativeImpl.so"
echo "Java XCV5580 bridge (libXCV5580JniNativeImpl.so):"
(cd "$work" && ZTKDM_DEVICE_DIR="$cards" java -Xcheck:jni -Djava.library.path="$libdir" \
   -cp "$(jar xcv5580):$(jar holders):$root/$build/tools/demo/xcv5580_demo.jar" \
   Xcv5580Demo) | jni_checked
stop_cardsim
echo

# The BP provider: the driver stand-in answers the FPGA card's device nodes in
# the demo's process (LD_PRELOAD); the PINs of this run are drawn at random
# and given to the stand-in's card and to the demo alike.
user_pin=$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')
so_pin=$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')
printf 'user_pin = %s\nso_pin = %s\ncontainer = 10 Default10\n' "$user_pin" "$so_pin" >"$work/fpgasim.conf"
step="running bp_demo on libXCV4470JniNativeImpl.so"
echo "BP provider (libXCV4470JniNativeImpl.so) against the FPGA driver stand-in (libfpgasim.so):"
(cd "$work" && FPGASIM_CONFIG="$work/fpgasim.conf" BP_DEMO_USER_PIN="$user_pin" \
   BP_DEMO_SO_PIN="$so_pin" LD_PRELOAD="$libdir/libfpgasim.so" \
   "$root/$build/tools/demo/bp_demo") | without_trace
echo

# The XCV4470 bridge in a real JVM on the release library, the FPGA driver
# stand-in in front of it (LD_PRELOAD), in an IPC namespace of its own (the
# provider's named locks are machine-wide System V semaphores).
printf 'user_pin = %s\ncontainer = 9 Default10\n' "$user_pin" >"$work/fpgasim-java.conf"
step="running Xcv4470Demo on libXCV4470JniNativeImpl.so"
echo "Java XCV4470 bridge (libXCV4470JniNativeImpl.so):"
(cd "$work" && FPGASIM_CONFIG="$work/fpgasim-java.conf" XCV4470_DEMO_PIN="$user_pin" \
   "$root/tests/support/in_own_ipc_namespace.sh" \
   env LD_PRELOAD="$libdir/libfpgasim.so" \
   java -Xcheck:jni -Djava.library.path="$libdir" \
   -cp "$(jar xcv4470):$(jar holders):$root/$build/tools/demo/xcv4470_demo.jar" \
   Xcv4470Demo) | without_trace | jni_checked
echo

# One line for the provider's trace: how many lines, which replies.
step="summing up the provider's trace"
lines=$(wc -l <"$trace")
if [ "$lines" -gt 0 ]; then
  # A line is "{{- date time" (21 characters), then the reply's first bytes:
  # its status word.
  replies=$(cut -c22- "$trace" | awk '{ print $1 $2 }' | sort | uniq -c |
            awk '{ printf "%s%s with status %s", sep, $1, $2; sep = ", " }')
  echo "Provider trace: $lines lines, the BP provider's note of each request the card refused ($replies: refusals the demos ask for on purpose, look-ups of empty key slots and a changed hash); kept in $trace"
else
  echo "Provider trace: no request refused by the card ($trace is empty)"
fi
step="done"
