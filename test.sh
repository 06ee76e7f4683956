#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test;
# then builds and runs the tests again under AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
t0=$SECONDS
stage() {
  local name=$1; shift
  local start=$SECONDS
  echo "==> $name"
  "$@"
  echo "==> $name: $((SECONDS - start)) s"
}

stage "install dependencies" scripts/install-deps.sh
stage "configure" cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISTRANA_WERROR=ON
stage "build" cmake --build build -j "$jobs"
stage "tests" ctest --test-dir build --output-on-failure -j "$jobs"
stage "configure (sanitizers)" cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVISTRANA_WERROR=ON -DVISTRANA_SANITIZE=ON -DVISTRANA_BENCH=OFF
stage "build (sanitizers)" cmake --build build-asan -j "$jobs"
stage "tests (sanitizers)" ctest --test-dir build-asan --output-on-failure -j "$jobs"
echo "==> all stages passed in $((SECONDS - t0)) s"
