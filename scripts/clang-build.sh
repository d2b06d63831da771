#!/usr/bin/env bash
# Builds the 2D library and every fuzz target with clang (libFuzzer, with
# AddressSanitizer and UndefinedBehaviorSanitizer), so that code only g++
# accepts is caught before a fuzz build needs it. `make test` stays on g++;
# CI runs this before it (.ci/run).
#
#   scripts/clang-build.sh [build folder]
#
# The build folder defaults to build-clang; it is configured once and then
# built incrementally, through the compiler cache when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-build-clang}
jobs=${JOBS:-$(nproc)}
for tool in clang-14 clang++-14; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "clang-build: $tool is missing; run scripts/setup.sh" >&2
    exit 1
  fi
done
generator=$(command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")

if [ ! -f "$dir/CMakeCache.txt" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
    -DTARN_FUZZ=ON
fi

# Every target under fuzz/, named after its source file.
targets=(tarn_gfx)
for source in fuzz/fuzz_*.cpp; do
  name=$(basename "$source" .cpp)
  targets+=("$name")
done
cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
