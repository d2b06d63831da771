#!/usr/bin/env bash
# Times a clean configure-and-build of this tree on a given number of cores,
# with the compiler cache off, in a fresh build folder, and lists the ten
# slowest steps of the build. The machine may be shared, so the processor
# time and the load average are printed beside the wall time.
#
#   scripts/build-time.sh [cores] [build folder]
#
# cores defaults to 2; the build folder must not exist yet and defaults to a
# temporary folder that is removed afterwards. Extra configure options can be
# given in TARN_CMAKE_FLAGS.
set -euo pipefail
cd "$(dirname "$0")/.."

cores=${1:-2}
if ! [[ $cores =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/build-time.sh [cores] [build folder]" >&2
  exit 2
fi
if ! command -v ninja >/dev/null 2>&1; then
  echo "build-time: ninja is needed (its log gives the steps' times); run scripts/setup.sh" >&2
  exit 1
fi

# The first `cores` processors this shell may run on.
mapfile -t allowed < <(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' |
  awk -F- '{ if (NF == 2) for (i = $1; i <= $2; i++) print i; else print $1 }')
if ((cores > ${#allowed[@]})); then
  echo "build-time: only ${#allowed[@]} processors are available" >&2
  exit 1
fi
cpus=$(IFS=,; echo "${allowed[*]:0:cores}")

if [ $# -ge 2 ]; then
  dir=$2
  if [ -e "$dir" ]; then
    echo "build-time: $dir exists; give a folder that does not" >&2
    exit 1
  fi
  mkdir -p "$dir"
else
  dir=$(mktemp -d "${TMPDIR:-/tmp}/tarn-build-time.XXXXXX")
  trap 'rm -rf "$dir"' EXIT
fi
dir=$(cd "$dir" && pwd)

export CCACHE_DISABLE=1
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
read -r -a flags <<<"${TARN_CMAKE_FLAGS:-}"
/usr/bin/time -f '%e %U %S' -o "$dir/time.txt" \
  taskset -c "$cpus" bash -c '
    cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release "${@:3}" >"$1/configure.log" &&
    cmake --build "$1" -j "$2" >"$1/build.log"' _ "$dir" "$cores" "${flags[@]}" ||
  {
    echo "build-time: the build failed; see $dir/build.log" >&2
    tail -n 30 "$dir/build.log" >&2 || true
    trap - EXIT
    exit 1
  }
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

read -r wall user sys <"$dir/time.txt"
awk -v w="$wall" -v u="$user" -v s="$sys" -v c="$cores" -v cpus="$cpus" 'BEGIN {
  printf "clean configure and build on %d cores (%s), compiler cache off\n", c, cpus
  printf "wall time:      %dm %02ds (%.0f s)\n", w / 60, w % 60, w
  printf "processor time: %.0f s user + %.0f s system = %.1f processor-minutes\n", u, s, (u + s) / 60
  printf "                (about %.1f minutes of wall time on %d otherwise idle cores)\n", (u + s) / 60 / c, c
}'
echo "load average:   $load_before at the start, $load_after at the end"
echo "ten slowest steps (seconds, output):"
# Each line of the log: start and end in milliseconds, mtime, output, hash.
# sed reads to the end, where head would close the pipe early and the sort
# before it would fail under pipefail.
awk '!/^#/ { printf "%8.1f  %s\n", ($2 - $1) / 1000, $4 }' "$dir/.ninja_log" | sort -rn | sed -n '1,10p'
