#!/usr/bin/env bash
# The Device binding's cost over C (Device.sm2InternalSign next to
# SDF_InternalSign_ECC_Ex; with CALL encrypt or random, Device.encrypt of 16
# bytes next to SDF_Encrypt, generateRandom(16) next to SDF_GenerateRandom):
# bench/run_sign_bench.sh with the device bridge.
# Usage: bench/device/run_sign_bench.sh [BUILD_DIR] [SECONDS] [ROUNDS] [CALL]
exec "$(dirname "$0")/../run_sign_bench.sh" device "$@"
