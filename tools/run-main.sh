#!/usr/bin/env bash
# The main job: builds the release libraries, starts the card stand-in with
# two class-91 modules (32-bit frames, whose cipher requests offer SM4; the
# stand-in's default class-121 modules have the _22 requests, which do not),
# and drives the built libztkdm.so against it through its public header
# (tools/demo/sdf_demo.c): SM4 encryption and decryption, SM2 key pairs
# generated into the card, signatures, SM2 encryption and SM2 key agreement;
# then drives the built libXCV4470JniNativeImpl.so against the FPGA driver
# stand-in (tools/demo/bp_demo.c): logons, card random, SM2 with a
# free-standing key pair, a host-store key whose cipher runs on the card,
# an RSA container pair signing and an SM2 one encrypting through BP_*;
# and runs a Java program on the built libdevice.so (tools/demo/DeviceDemo.java)
# and one on the natives of libXCV4470JniNativeImpl.so with the FPGA stand-in
# (tools/demo/Xcv4470Demo.java).
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" >/dev/null
build=build/release

echo "Built libraries ($build):"
for lib in "$build"/sdf/libztkdm.so "$build"/device/libdevice.so \
           "$build"/src/main/libXCV4470JniNativeImpl.so; do
  printf '  %s: %s, %s exported names\n' "$lib" "$(file -b "$lib" | cut -d, -f1-2)" \
    "$(nm -D --defined-only "$lib" | wc -l)"
done

cards=$(mktemp -d)
work=$(mktemp -d)
cleanup() {
  [ -n "${sim:-}" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  rm -rf "$cards" "$work"
}
trap cleanup EXIT

# Card key numbers 3 and 4 (the SM2 pairs of key index 2) are set up at start;
# firmware FW42.6.2 is the first that agrees SM2 keys.
printf '[module]\nclass = 91\nname = KV19-XP-01\nfirmware = FW42.6.2\nsm2_keys = 3 4\nrsa_keys = 1\n[module]\nclass = 91\nname = KV19-XP-02\nfirmware = FW42.6.2\nsm2_keys = 3 4\nrsa_keys = 1\n' \
  >"$work/cards.ini"

# The stand-in prints "ready" once its module sockets accept connections.
coproc SIM { exec "$build/cardsim/cardsim" --dir "$cards" --profile "$work/cards.ini"; }
sim=$SIM_PID
read -r -t 10 line <&"${SIM[0]}" && [ "$line" = ready ] || { echo "cardsim did not start"; exit 1; }
echo
echo "Card stand-in serving: $(ls "$cards" | grep ztpci | tr '\n' ' ')"

# The library reads ztkdm.ini from its working directory: log to a file there.
printf 'loglevel = 4\nlogfile = %s/ztkdm.log\n' "$work" >"$work/ztkdm.ini"
echo
(cd "$work" && ZTKDM_DEVICE_DIR="$cards" "$OLDPWD/$build/tools/demo/sdf_demo")
echo
echo "Last lines of the library's log:"
tail -n 5 "$work/ztkdm.log" | sed 's/^/  /'
echo

# The Device binding in a real JVM: one Device shared by every thread of
# tools/demo/DeviceDemo.java, on a stand-in of its own with one class-91
# module (a restore on a two-module device without work mode leaves the second
# module's run open).
# -Xcheck:jni: the VM checks each JNI call the binding makes.
kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
sim=
printf '[module]\nclass = 91\nname = KV19-XP-01\nfirmware = FW42.6.2\n' >"$work/java-cards.ini"
coproc JSIM { exec "$build/cardsim/cardsim" --dir "$cards" --profile "$work/java-cards.ini"; }
sim=$JSIM_PID
read -r -t 10 line <&"${JSIM[0]}" && [ "$line" = ready ] || { echo "cardsim did not start"; exit 1; }
echo "Java Device binding ($build/device/libdevice.so) in $(java -version 2>&1 | head -n 1):"
(cd "$work" && ZTKDM_DEVICE_DIR="$cards" java -Xcheck:jni -Djava.library.path="$OLDPWD/$build/device" \
   -cp "$OLDPWD/$build/device/device_java.jar:$OLDPWD/$build/tools/demo/device_demo.jar" DeviceDemo) \
   | tee "$work/java.out"
if grep -q 'in native method' "$work/java.out"; then echo "JNI check failed"; exit 1; fi
echo

# The XCV5580 bridge in a real JVM, on the same stand-in.
echo "Java XCV5580 bridge ($build/bridges/libXCV5580JniNativeImpl.so):"
(cd "$work" && ZTKDM_DEVICE_DIR="$cards" java -Xcheck:jni -Djava.library.path="$OLDPWD/$build/bridges" \
   -cp "$OLDPWD/$build/bridges/xcv5580_java.jar:$OLDPWD/$build/bridges/ztkdm_java_holders.jar:$OLDPWD/$build/tools/demo/xcv5580_demo.jar" \
   Xcv5580Demo) | tee "$work/java5580.out"
if grep -q 'in native method' "$work/java5580.out"; then echo "JNI check failed"; exit 1; fi
echo

# The BP provider: the driver stand-in answers the FPGA card's device nodes in
# the demo's process (LD_PRELOAD); the PINs of this run are drawn at random
# and given to the stand-in's card and to the demo alike.
user_pin=$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')
so_pin=$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')
printf 'user_pin = %s\nso_pin = %s\ncontainer = 10 Default10\n' "$user_pin" "$so_pin" >"$work/fpgasim.conf"
echo "BP provider against the FPGA driver stand-in ($build/cardsim/fpga/libfpgasim.so):"
(cd "$work" && FPGASIM_CONFIG="$work/fpgasim.conf" BP_DEMO_USER_PIN="$user_pin" \
   BP_DEMO_SO_PIN="$so_pin" LD_PRELOAD="$OLDPWD/$build/cardsim/fpga/libfpgasim.so" \
   "$OLDPWD/$build/tools/demo/bp_demo")
echo

# The XCV4470 bridge in a real JVM on the release library, the FPGA driver
# stand-in in front of it (LD_PRELOAD), in an IPC namespace of its own (the
# provider's named locks are machine-wide System V semaphores).
printf 'user_pin = %s\ncontainer = 9 Default10\n' "$user_pin" >"$work/fpgasim-java.conf"
echo "Java XCV4470 bridge ($build/src/main/libXCV4470JniNativeImpl.so):"
(cd "$work" && FPGASIM_CONFIG="$work/fpgasim-java.conf" XCV4470_DEMO_PIN="$user_pin" \
   "$OLDPWD/tests/support/in_own_ipc_namespace.sh" \
   env LD_PRELOAD="$OLDPWD/$build/cardsim/fpga/libfpgasim.so" \
   java -Xcheck:jni -Djava.library.path="$OLDPWD/$build/src/main" \
   -cp "$OLDPWD/$build/bridges/xcv4470/xcv4470_java.jar:$OLDPWD/$build/bridges/ztkdm_java_holders.jar:$OLDPWD/$build/tools/demo/xcv4470_demo.jar" \
   Xcv4470Demo) | tee "$work/java4470.out"
if grep -q 'in native method' "$work/java4470.out"; then echo "JNI check failed"; exit 1; fi
echo
