#!/usr/bin/env bash
# The install as a user meets it, from clean prefixes:
# - each component installed alone holds exactly its files (the README's
#   table of deliverables);
# - no installed or built shipped library has a RUNPATH other than $ORIGIN,
#   and those that need another of ours have that one;
# - the signing client's stand-in is nowhere in the install;
# - sdf.h and bp.h compile as C++98 and C99, included as <sdf.h> and as
#   <ztkdm/sdf.h> through pkg-config (ztkdm, ztkdm-bp) and through the CMake
#   targets (ztkdm::ztkdm, ztkdm::bp), and bp_demo.c builds on ztkdm::bp;
# - every Java demo of tools/demo compiles for Java 8 against the installed
#   jars;
# - the README's own recipe (its blocks marked <!-- install_and_link -->)
#   runs against the full install: a C program built through pkg-config and
#   one through find_package(ztkdm) against cardsim with the shipped
#   development profile, bp_demo.c built through pkg-config (ztkdm-bp) and
#   run against libfpgasim.so, and a Java program compiled against the installed
#   jar that loads the installed libdevice.so by java.library.path alone and
#   signs and verifies on the stand-in, then every other Java demo;
# - the README's start block, run again while its cardsim serves, stops
#   with the second cardsim's refusal and its own message;
# - the README's Java lines of the XCV4470 lifecycle (the block marked
#   <!-- install_and_link compiles -->), put in a main with their imports on
#   top, compile for Java 8 and run against libfpgasim.so.
# Usage: install_test.sh <build dir> <source dir> <C++ compiler> <version>
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd) cxx=$3 version=$4
# Socket paths must stay short: the scratch directory is in /tmp.
scratch=$(mktemp -d /tmp/install-test.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "install_and_link: $*" >&2; exit 1; }

# ---- Each component alone, into a prefix of its own.
expected_files() {
  case $1 in
    runtime) printf '%s\n' lib/libztkdm.so.3 "lib/libztkdm.so.$version" lib/libXCV4470JniNativeImpl.so ;;
    jni) printf '%s\n' lib/libdevice.so lib/libXCV5580JniNativeImpl.so lib/libXCV4470JniNativeImpl.so \
                       lib/libOpenSSLUtilJni.so ;;
    java) for j in device xcv5580 xcv4470 opensslutil holders; do
            printf '%s\n' "share/java/ztkdm-$j.jar" "share/java/ztkdm-$j-$version.jar"
          done ;;
    devel) printf '%s\n' include/ztkdm/sdf.h include/ztkdm/bp.h include/ztkdm/platform/BPExport.h \
                         include/ztkdm/platform/DASError.h lib/pkgconfig/ztkdm-bp.pc
           for h in BP BPAsym BPHash BPKeyAgreement BPKeys BPMaintenance; do
             printf '%s\n' "include/ztkdm/api/$h.h"
           done
           printf '%s\n' lib/libztkdm.so lib/pkgconfig/ztkdm.pc \
                         lib/cmake/ztkdm/ztkdmConfig.cmake lib/cmake/ztkdm/ztkdmConfigVersion.cmake \
                         lib/cmake/ztkdm/ztkdmTargets.cmake lib/cmake/ztkdm/ztkdmTargets-CONFIG.cmake ;;
    devcards) printf '%s\n' bin/cardsim lib/libfpgasim.so share/ztkdm/cardsim/dev.ini ;;
  esac
}
for component in runtime jni java devel devcards; do
  prefix=$scratch/$component
  cmake --install "$build" --prefix "$prefix" --component "$component" >/dev/null
  actual=$(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||;s|ztkdmTargets-[a-z]*\.cmake|ztkdmTargets-CONFIG.cmake|' | sort)
  wanted=$(expected_files "$component" | sort)
  [ "$actual" = "$wanted" ] || fail "component $component installs
$actual
instead of
$wanted"
done

# ---- The whole install, where the README's recipe expects it.
home=$scratch/home
prefix=$home/ztkdm
mkdir -p "$home"
cmake --install "$build" --prefix "$prefix" >/dev/null

# RUNPATH: $ORIGIN or none, in the install and in the build tree's lib/.
for f in "$prefix"/lib/*.so* "$prefix"/bin/cardsim "$build"/lib/*.so*; do
  [ -L "$f" ] && continue
  paths=$(readelf -d "$f" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
  case $(basename "$f") in
    libdevice.so|libXCV5580JniNativeImpl.so) want='$ORIGIN' ;;
    *) want= ;;
  esac
  [ "$paths" = "$want" ] || fail "$f has RUNPATH '$paths', not '$want'"
done
readelf -d "$prefix/lib/libztkdm.so.3" | grep -q 'SONAME.*\[libztkdm\.so\.3\]' \
  || fail "libztkdm.so.3 has no versioned soname"
grep -qx "Version: $version" "$prefix/lib/pkgconfig/ztkdm.pc" || fail "ztkdm.pc is not of version $version"

# The signing client's stand-in is a test's alone.
if found=$(find "$prefix" -name '*qrnclient*' | grep .); then
  fail "the signing client's stand-in is installed: $found"
fi

# The headers in C++98 and C99, pedantic, in either include form: through
# pkg-config (the module of each header) ...
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# compiles <pkg-config module> <file> <what it tests>
compiles() {
  # shellcheck disable=SC2046 # the flags are words
  "$cxx" -std=c++98 -pedantic-errors -Wall -Wextra -Werror -fsyntax-only -x c++ \
    $(pkg-config --cflags "$1") "$2" || fail "$3 does not compile as C++98"
  # shellcheck disable=SC2046
  cc -std=c99 -pedantic-errors -Wall -Wextra -Werror -fsyntax-only \
    $(pkg-config --cflags "$1") "$2" || fail "$3 does not compile as C99"
}
for header in sdf:ztkdm bp:ztkdm-bp; do
  name=${header%%:*} module=${header#*:}
  printf '#include <%s.h>\n#include <ztkdm/%s.h>\nint main(void) { return 0; }\n' "$name" "$name" \
    >"$scratch/$name.c"
  compiles "$module" "$scratch/$name.c" "$name.h"
done
# Each header bp.h includes compiles on its own as well.
for header in "$prefix"/include/ztkdm/api/*.h "$prefix"/include/ztkdm/platform/*.h; do
  name=${header#"$prefix/include/ztkdm/"}
  printf '#include <%s>\nint main(void) { return 0; }\n' "$name" >"$scratch/alone.c"
  compiles ztkdm-bp "$scratch/alone.c" "$name"
done
unset PKG_CONFIG_PATH
# ... and through the CMake package's targets, where bp_demo.c builds on
# ztkdm::bp alone.
mkdir -p "$scratch/targets"
cp "$scratch/sdf.c" "$scratch/bp.c" "$source/tools/demo/bp_demo.c" "$scratch/targets/"
cat >"$scratch/targets/CMakeLists.txt" <<'END'
cmake_minimum_required(VERSION 3.25)
project(targets C)
find_package(ztkdm 3 REQUIRED)
add_executable(sdf_forms sdf.c)
target_link_libraries(sdf_forms PRIVATE ztkdm::ztkdm)
add_executable(bp_forms bp.c)
target_link_libraries(bp_forms PRIVATE ztkdm::bp)
add_executable(bp_demo bp_demo.c)
target_compile_options(bp_demo PRIVATE -Wall -Wextra -Werror)
target_link_libraries(bp_demo PRIVATE ztkdm::bp)
END
cmake -S "$scratch/targets" -B "$scratch/targets/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  >/dev/null || fail "the CMake package does not configure"
cmake --build "$scratch/targets/build" >/dev/null \
  || fail "the include forms or bp_demo.c do not build on ztkdm::ztkdm and ztkdm::bp"

# Every Java demo is a Java 8 source against the installed jars.
jars=
for j in device xcv5580 xcv4470 opensslutil holders; do jars+=$prefix/share/java/ztkdm-$j.jar:; done
javac --release 8 -Xlint:all -Werror -encoding UTF-8 -cp "${jars%:}" -d "$scratch/demo-classes" \
  "$source"/tools/demo/*.java || fail "the Java demos do not compile with --release 8"

# ---- The README's recipe, as it stands, in the source directory with HOME
# the scratch home and nothing of this build in the environment; what it
# starts in the background is stopped at its end.
# recipe_start: the lines a recipe starts with; readme_blocks [N]: the
# README's shell blocks marked <!-- install_and_link -->, all or the first N.
recipe_start() {
  echo 'set -euo pipefail'
  # At its end, what the recipe left running is stopped (a job it stopped
  # itself may be gone already).
  echo 'trap '\''kill $(jobs -p) 2>/dev/null || :; wait'\'' EXIT'
}
readme_blocks() {
  awk -v limit="${1:-0}" '/<!-- install_and_link -->/ { marked = 1; next }
       marked && /^```/ {
         if (inside) { inside = 0; marked = 0; if (++done == limit) exit } else inside = 1
         next }
       inside { print }' "$source/README.md"
}
recipe=$scratch/recipe.sh
{
  recipe_start
  readme_blocks
} >"$recipe"
grep -q 'pkg-config' "$recipe" && grep -q 'find_package' "$recipe" && grep -q 'ztkdm-bp' "$recipe" \
  && grep -q 'java.library.path' "$recipe" \
  || fail "the README's recipe lacks its C, CMake, BP or Java part:
$(cat "$recipe")"
cd "$source"
env -u LD_LIBRARY_PATH -u LD_PRELOAD -u PKG_CONFIG_PATH -u CMAKE_PREFIX_PATH -u ZTKDM_DEVICE_DIR \
    -u CLASSPATH HOME="$home" \
  "$source/tests/support/in_own_ipc_namespace.sh" bash "$recipe" || fail "the README's recipe failed"

# ---- The README's start block run a second time while its cardsim serves:
# the second cardsim refuses the folder, and the wait for "ready" stops the
# block with a message instead of going on without a card.
again=$scratch/start-again.sh
{
  recipe_start
  readme_blocks 1
  readme_blocks 1
  echo 'echo "the second start went on" >&2'
} >"$again"
if HOME="$home" bash "$again" 2>"$scratch/start-again.err"; then
  fail "the README's start block went on where a cardsim serves:
$(cat "$scratch/start-again.err")"
fi
grep -q "cards is served by another running server" "$scratch/start-again.err" \
  && grep -q "cardsim is not ready" "$scratch/start-again.err" \
  && ! grep -q "went on" "$scratch/start-again.err" \
  || fail "the README's start block, run again, did not stop with the refusal and its message:
$(cat "$scratch/start-again.err")"

# ---- The README's XCV4470 lifecycle lines, in a main, against the FPGA stand-in.
snippet=$scratch/snippet
mkdir -p "$snippet"
awk '/<!-- install_and_link compiles -->/ { marked = 1; next }
     marked && /^```/ { if (inside) exit; inside = 1; next }
     inside { print }' "$source/README.md" >"$snippet/lines"
grep -q '_jni_OnLoad' "$snippet/lines" || fail "the README has no XCV4470 lifecycle lines"
{
  grep '^import ' "$snippet/lines" || :
  echo 'public final class Lifecycle { public static void main(String[] args) {'
  grep -v '^import ' "$snippet/lines"
  echo '} }'
} >"$snippet/Lifecycle.java"
classpath=$prefix/share/java/ztkdm-xcv4470.jar:$prefix/share/java/ztkdm-holders.jar
javac --release 8 -Xlint:all -Werror -cp "$classpath" -d "$snippet" "$snippet/Lifecycle.java" \
  || fail "the README's XCV4470 lifecycle lines do not compile:
$(cat "$snippet/Lifecycle.java")"
printf 'user_pin = 24681357\ncontainer = 10 Default10\n' >"$snippet/fpgasim.conf"
(cd "$snippet" && env -u LD_LIBRARY_PATH -u CLASSPATH FPGASIM_CONFIG="$snippet/fpgasim.conf" \
   XCV4470_DEMO_PIN=24681357 "$source/tests/support/in_own_ipc_namespace.sh" \
   env LD_PRELOAD="$prefix/lib/libfpgasim.so" \
   java -Djava.library.path="$prefix/lib" -cp "$classpath:$snippet" Lifecycle) \
  || fail "the README's XCV4470 lifecycle lines fail against the FPGA stand-in"
