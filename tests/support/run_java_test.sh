#!/usr/bin/env bash
# Runs JUnit test classes in a JVM with -Xcheck:jni, the way every Java test
# of the bridges runs:
#
#   run_java_test.sh --java JAVA --junit CONSOLE_JAR --class-path CP
#                    --library-path DIRS --cardsim CARDSIM --timeout SECONDS
#                    [--log FILE] [--preload LIB] [--] CLASS...
#
# - in an IPC namespace of its own (the SDF library takes machine-wide
#   System V locks);
# - in a fresh temporary directory: dev/ is the card stand-in's module
#   directory (ZTKDM_DEVICE_DIR; the Java client starts the stand-in there),
#   work/ the current directory with a ztkdm.ini (log in it, warnings, lock
#   timeout 2 s), tmp/ the JVM's java.io.tmpdir; removed at the end;
# - the JVM's output is printed and kept in FILE (--log); the run fails when
#   JUnit fails or finds no test, when the JVM does not end within the time
#   given (a few seconds before the caller's own limit), and when -Xcheck:jni
#   reported a misuse of JNI anywhere in the output, even if every test passed;
# - nothing it started outlives it: the JVM runs under timeout(1) in a
#   process group of its own, and whatever is left in that group is killed
#   when the script ends.
# --preload puts LIB in front of the JVM alone (LD_PRELOAD).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${ZTKDM_JAVA_TEST_OWN_IPC:-}" ]; then
  export ZTKDM_JAVA_TEST_OWN_IPC=1
  exec "$here/in_own_ipc_namespace.sh" "$0" "$@"
fi
unset ZTKDM_JAVA_TEST_OWN_IPC

usage() { echo "usage: $0 --java JAVA --junit JAR --class-path CP --library-path DIRS --cardsim CARDSIM --timeout S [--log FILE] [--preload LIB] [--] CLASS..." >&2; exit 2; }
java= junit= classpath= libpath= cardsim= limit= log= preload=
while [ $# -gt 0 ]; do
  case "$1" in
    --java) java=$2; shift 2 ;;
    --junit) junit=$2; shift 2 ;;
    --class-path) classpath=$2; shift 2 ;;
    --library-path) libpath=$2; shift 2 ;;
    --cardsim) cardsim=$2; shift 2 ;;
    --timeout) limit=$2; shift 2 ;;
    --log) log=$2; shift 2 ;;
    --preload) preload=$2; shift 2 ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ -n "$java" ] && [ -n "$junit" ] && [ -n "$classpath" ] && [ -n "$libpath" ] \
  && [ -n "$cardsim" ] && [ -n "$limit" ] && [ $# -gt 0 ] || usage
case "$limit" in *[!0-9]*|'') usage ;; esac

# Paths are taken from the caller's directory; the JVM runs in work/.
abs() { case "$1" in /*|'') printf '%s' "$1" ;; *) printf '%s' "$PWD/$1" ;; esac; }
abs_list() {
  local out='' p parts
  IFS=: read -ra parts <<<"$1"
  for p in "${parts[@]}"; do out+="${out:+:}$(abs "$p")"; done
  printf '%s' "$out"
}
case "$java" in */*) java=$(abs "$java") ;; esac  # else a name looked up in PATH
junit=$(abs "$junit") cardsim=$(abs "$cardsim") preload=$(abs "$preload") log=$(abs "$log")
classpath=$(abs_list "$classpath") libpath=$(abs_list "$libpath")

selectors=()
for c in "$@"; do selectors+=(--select-class "$c"); done

# The JVM gets the caller's limit less a margin, so that this script, not the
# caller, ends a hung run and still cleans up.
jvm_limit=$(( limit > 30 ? limit - 10 : limit * 2 / 3 ))
[ "$jvm_limit" -ge 1 ] || jvm_limit=1

# Socket paths must stay short (108 bytes): a long TMPDIR is not used.
base=${TMPDIR:-/tmp}
[ "${#base}" -lt 48 ] && [ "${base#/}" != "$base" ] || base=/tmp
tmp=$(mktemp -d "$base/java-test.XXXXXX")
group=
cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  if [ -n "$group" ]; then
    kill -KILL -- "-$group" 2>/dev/null || true
  fi
  rm -rf "$tmp"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

mkdir "$tmp/dev" "$tmp/work" "$tmp/tmp"
cat >"$tmp/work/ztkdm.ini" <<EOF
logfile = $tmp/work/ztkdm.log
loglevel = 2
timeout = 2
EOF
export ZTKDM_DEVICE_DIR="$tmp/dev"
[ -n "$log" ] || log="$tmp/java.log"
: >"$log"
ulimit -c 0  # a JVM that aborts leaves its report (hs_err), not a core file

env_preload=()
[ -z "$preload" ] || env_preload=(env "LD_PRELOAD=$preload")

# timeout(1) puts itself and the JVM in a new process group (and signals the
# whole group when the time is up); the stand-in the JVM starts joins it.
cd "$tmp/work"
set +e
timeout --kill-after=5 "$jvm_limit" "${env_preload[@]}" "$java" \
  -Xcheck:jni \
  -XX:ErrorFile="$tmp/work/hs_err_%p.log" \
  -Djava.library.path="$libpath" \
  -Djava.io.tmpdir="$tmp/tmp" \
  -Dcardsim.path="$cardsim" \
  -jar "$junit" \
  --class-path "$classpath" \
  "${selectors[@]}" \
  --fail-if-no-tests \
  --disable-banner --disable-ansi-colors \
  --details=tree --details-theme=ascii \
  >"$log" 2>&1 &
group=$!
wait "$group"
rc=$?
set -e
cat "$log"

failed=0
if [ "$rc" -eq 124 ]; then
  echo "run_java_test: the JVM did not finish within ${jvm_limit} s and was stopped" >&2
  failed=1
elif [ "$rc" -eq 137 ]; then
  echo "run_java_test: the JVM was killed (SIGKILL: it outlived its ${jvm_limit} s, or another killed it)" >&2
  failed=1
elif [ "$rc" -ne 0 ]; then
  echo "run_java_test: the JVM ended with code $rc" >&2
  failed=1
fi
# What -Xcheck:jni prints for a misuse of JNI. The JDK's and JUnit's own code
# print none of these in a plain run, so any is a native's of ours.
if grep -n -E '(WARNING|FATAL ERROR) in native method|^Warning: Calling other JNI functions' "$log" >&2; then
  echo "run_java_test: -Xcheck:jni reported a misuse of JNI (lines above)" >&2
  failed=1
fi
if [ "$failed" -ne 0 ]; then
  for f in "$tmp"/work/hs_err_*.log; do
    [ -e "$f" ] || continue
    echo "---- $(basename "$f") (first 60 lines)" >&2
    head -n 60 "$f" >&2
  done
  if [ -s "$tmp/work/ztkdm.log" ]; then
    echo "---- ztkdm.log (last 40 lines)" >&2
    tail -n 40 "$tmp/work/ztkdm.log" >&2
  fi
  exit 1
fi
exit 0
