#!/usr/bin/env bash
# Installs, with apt, the Debian 12 packages the build and the tests need and
# that are not there yet. Does nothing when everything is installed.
set -euo pipefail

packages=(
  cmake ninja-build g++ g++-multilib         # native and -m32 builds
  mingw-w64 wine64 wine                      # Windows cross builds, tests under wine64
  wine32:i386                                # the x86 Windows tests, under 32-bit Wine
  clang libclang-rt-14-dev                   # libFuzzer targets, the clang-dev build
  libgtest-dev libbenchmark-dev libssl-dev   # tests, benchmarks, OpenSSL as oracle
  openjdk-17-jdk-headless junit5             # Java bridges and their tests
  openjdk-17-jre-headless:i386               # the Java tests of the -m32 libraries
  binutils file python3 pkg-config
  valgrind                                   # the constant-time test of the RSA private operation
  libssl-dev:i386                            # OpenSSL oracle of the -m32 tests
)

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
# The -m32 tests link the i386 OpenSSL, and the x86 Windows tests run under
# the i386 Wine, both from Debian's multiarch archive.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

# Debian's OpenJDK packages are Multi-Arch: same, so the amd64 and the i386
# runtime must be of one version. When one of them is missing, all of them go
# into the same apt call: apt then brings an older amd64 JDK up to the
# version of the i386 runtime instead of refusing, or removing the JDK.
jdk=(openjdk-17-jdk-headless openjdk-17-jre-headless openjdk-17-jre-headless:i386)
for p in "${missing[@]}"; do
  case "$p" in
    openjdk-17-*)
      for j in "${jdk[@]}"; do
        [[ " ${missing[*]} " == *" $j "* ]] || missing+=("$j")
      done
      break ;;
  esac
done

# The same holds for Wine: wine32:i386 needs libwine:i386 of the version of
# the amd64 libwine under wine64, so the Wine packages are installed together.
wine_pkgs=(wine wine64 libwine wine32:i386 libwine:i386)
for p in "${missing[@]}"; do
  case "$p" in
    wine|wine64|wine32:i386)
      for w in "${wine_pkgs[@]}"; do
        [[ " ${missing[*]} " == *" $w "* ]] || missing+=("$w")
      done
      break ;;
  esac
done

echo "installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
  "${missing[@]}" >/dev/null
