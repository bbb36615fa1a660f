#!/usr/bin/env bash
# The Device binding's cost over C (Device.sm2InternalSign next to
# SDF_InternalSign_ECC_Ex): bench/run_sign_bench.sh with the device bridge.
# Usage: bench/device/run_sign_bench.sh [BUILD_DIR] [SECONDS] [ROUNDS]
exec "$(dirname "$0")/../run_sign_bench.sh" device "$@"
