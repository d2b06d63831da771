#!/usr/bin/env bash
# Runs the test suite (the ctest of `make test`, in a build that exists)
# while the machine is kept busy by processes this script starts, so a test
# that leans on timing fails here rather than on someone's loaded machine.
# The load stops when the script ends, however it ends.
#
#   scripts/loaded-test.sh [--load N] [--build DIR] [-- CTEST ARGS...]
#
# --load N     busy processes beside the suite (default: three per core)
# --build DIR  the build folder (default: build)
# Anything after -- goes to ctest, e.g. `-- -R program_run`.
set -euo pipefail

cores=$(nproc)
load=$((3 * cores))
build=build
ctest_args=()

while [ $# -gt 0 ]; do
  case "$1" in
  --load)
    load=${2:?--load needs a number}
    shift 2
    ;;
  --build)
    build=${2:?--build needs a folder}
    shift 2
    ;;
  --)
    shift
    ctest_args=("$@")
    break
    ;;
  -h | --help)
    sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  *)
    echo "loaded-test: unknown argument $1 (see --help)" >&2
    exit 2
    ;;
  esac
done

case "$load" in
'' | *[!0-9]*)
  echo "loaded-test: --load takes a whole number, not $load" >&2
  exit 2
  ;;
esac
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "loaded-test: no configured build in $build (run make test or cmake first)" >&2
  exit 2
fi

busy=()
suite=
stop_load() {
  if [ -n "$suite" ]; then
    # The suite's whole group: ctest, the test programs and their X servers.
    kill -TERM -- "-$suite" 2>/dev/null || true
    wait "$suite" 2>/dev/null || true
    suite=
  fi
  if [ ${#busy[@]} -gt 0 ]; then
    kill "${busy[@]}" 2>/dev/null || true
    wait "${busy[@]}" 2>/dev/null || true
    busy=()
  fi
}
trap stop_load EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

for _ in $(seq "$load"); do
  # A bare loop in a shell of its own: one busy process each, nothing else.
  bash -c 'while :; do :; done' &
  busy+=("$!")
done
echo "loaded-test: $load busy processes on $cores cores; running ctest in $build"

# In the background and waited for, so a signal reaches the traps at once
# rather than when the suite ends; in a process group of its own, which
# the traps end whole.
set -m
(cd "$build" && exec ctest --output-on-failure -j "$cores" "${ctest_args[@]}") &
suite=$!
set +m
status=0
wait "$suite" || status=$?
suite=
exit "$status"
