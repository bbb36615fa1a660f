#!/bin/sh
# Runs a test in an IPC namespace of its own, so that the machine-wide
# System V module locks of parallel test runs never meet.
if [ "$(id -u)" = 0 ]; then
  exec unshare --ipc "$@"
fi
exec unshare --ipc --user --map-root-user "$@"
