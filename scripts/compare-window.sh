#!/usr/bin/env bash
# Shoots the main window of two revisions of the program on the same project
# under a private X server and compares the two pictures pixel by pixel.
# Each revision is checked out in a worktree of its own and only the program
# is built there; each run starts with empty data, settings and runtime
# folders, no plug-in scans and no update server, so both open on the same
# default workspace and theme.
#
#   scripts/compare-window.sh [--out DIR] [--size WxH] [--jobs N] [--settle SECONDS]
#                             [--wait SECONDS] [--click X,Y]... REV_A REV_B PROJECT.tarn
#
# REV_A, REV_B  git revisions of this repository, or paths to built programs;
#               a revision is checked out in OUT/rev-<commit>, set up there
#               with its own scripts/setup.sh and only its program built
# PROJECT.tarn  the project both runs open (copied to one fixed path first,
#               so both show the same file name)
# --out         where the worktrees, builds, pictures and logs go
#               (default: compare-window/ in the repository)
# --size        the window's size and the X screen's (default: 1440x900, the
#               size the window starts at); another size moves the window to
#               the top left and resizes it three seconds after the start
#               (needs xdotool)
# --jobs        build jobs (default: 2)
# --settle      seconds before the first shot that counts (default: 6, past
#               the status line's note of the opened project)
# --wait        longest time a run may take to settle (default: 60)
# --click       a click of the first button at X,Y on the screen, three seconds
#               after the start, before the settling begins; repeat it for more
#               clicks, one a second, in order (needs xdotool)
#
# A run has settled when three shots one second apart, the first taken
# --settle seconds after the start (or after the last click), are equal. The
# pictures are OUT/a.png and OUT/b.png; when they differ, OUT/diff.png marks
# the differing pixels in red over a faded copy of A, and the bounding box of
# the difference is printed.
#
# Needs xvfb-run, xwd (x11-apps) and ImageMagick's convert and compare.
# Exit status: 0 when the pictures are equal, 1 when they differ, 2 for bad
# usage or a failed build or run.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
out="$here/compare-window"
size=1440x900
jobs=2
settle=6
wait_limit=60
clicks=

usage() {
  sed -n '2,/^[^#]/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
}

args=()
while (($#)); do
  case "$1" in
    --out) out="${2:?}"; shift 2 ;;
    --size) size="${2:?}"; shift 2 ;;
    --jobs) jobs="${2:?}"; shift 2 ;;
    --settle) settle="${2:?}"; shift 2 ;;
    --wait) wait_limit="${2:?}"; shift 2 ;;
    --click)
      [[ "${2:-}" =~ ^[0-9]+,[0-9]+$ ]] || { echo "compare-window: --click takes X,Y" >&2; exit 2; }
      clicks+="${clicks:+ }$2"
      shift 2
      ;;
    -h | --help) usage ;;
    -*) echo "compare-window: unknown option '$1'" >&2; usage ;;
    *) args+=("$1"); shift ;;
  esac
done
((${#args[@]} == 3)) || usage
[[ "$settle" =~ ^[0-9]+$ && "$wait_limit" =~ ^[1-9][0-9]*$ ]] ||
  { echo "compare-window: --settle and --wait take whole seconds" >&2; exit 2; }
[[ "$size" =~ ^[1-9][0-9]*x[1-9][0-9]*$ ]] || { echo "compare-window: bad size '$size'" >&2; exit 2; }
[[ -f "${args[2]}" ]] || { echo "compare-window: no project at ${args[2]}" >&2; exit 2; }

# Debian's ImageMagick, not a stand-in earlier on the PATH.
convert=/usr/bin/convert
compare=/usr/bin/compare
tools=(xvfb-run xwd "$convert" "$compare")
[[ -z "$clicks" && "$size" == 1440x900 ]] || tools+=(xdotool)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null 2>&1 ||
    { echo "compare-window: $tool is missing (apt-get install xvfb x11-apps imagemagick xdotool)" >&2; exit 2; }
done

mkdir -p "$out"
out="$(cd "$out" && pwd)"
project_dir="$out/project"
project="$project_dir/$(basename "${args[2]}")"

# The program of a revision: a built program as given, or the revision
# checked out and built in OUT/rev-<commit>.
program_of() {
  local rev="$1"
  if [[ -x "$rev" && -f "$rev" ]]; then
    (cd "$(dirname "$rev")" && echo "$(pwd)/$(basename "$rev")")
    return
  fi
  local commit tree
  commit="$(git -C "$here" rev-parse --verify "$rev^{commit}")" ||
    { echo "compare-window: no revision '$rev'" >&2; return 2; }
  tree="$out/rev-${commit:0:12}"
  # Called as `program_of … || exit`, where errexit is off: each step checks.
  if [[ ! -d "$tree" ]]; then
    git -C "$here" worktree add --detach "$tree" "$commit" >&2 || return 2
    bash "$tree/scripts/setup.sh" >&2 || return 2
  fi
  if [[ ! -f "$tree/build/CMakeCache.txt" ]]; then
    cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_WERROR=ON >&2 ||
      return 2
  fi
  cmake --build "$tree/build" -j "$jobs" --target TarnOrreryLite >&2 || return 2
  echo "$tree/build/src/app/TarnOrreryLite"
}

# Starts the program on the project under a private X server, waits until
# the screen settles and writes it as a PNG.
shoot() {
  local program="$1" picture="$2" log="$3"
  local home
  home="$(mktemp -d)"
  rm -rf "$project_dir"
  mkdir -p "$project_dir"
  cp "${args[2]}" "$project"
  env -i PATH="$PATH" HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home" \
    XDG_RUNTIME_DIR="$home" XDG_CACHE_HOME="$home/cache" LOCALAPPDATA="$home" \
    TARN_NO_OFX=1 TARN_NO_QLX=1 LANG=C.UTF-8 \
    PROGRAM="$program" PROJECT="$project" PICTURE="$picture" SHOTS="$home/shots" \
    SIZE="$size" CLICKS="$clicks" SETTLE="$settle" WAIT_LIMIT="$wait_limit" CONVERT="$convert" \
    xvfb-run -a -s "-screen 0 ${size}x24 -nolisten tcp" bash -c '
      mkdir -p "$SHOTS"
      "$PROGRAM" "$PROJECT" >"$SHOTS/program.log" 2>&1 &
      pid=$!
      if [[ -n "$CLICKS" || "$SIZE" != 1440x900 ]]; then
        sleep 3
        if [[ "$SIZE" != 1440x900 ]]; then
          window="$(xdotool search --sync --pid "$pid" | head -n 1)"
          xdotool windowmove "$window" 0 0 windowsize "$window" "${SIZE%x*}" "${SIZE#*x}"
          sleep 1
        fi
        for at in $CLICKS; do
          xdotool mousemove "${at%,*}" "${at#*,}" click 1
          sleep 1
        done
      fi
      same=0
      for ((i = 1; i <= WAIT_LIMIT; i++)); do
        sleep 1
        if ! kill -0 "$pid" 2>/dev/null; then
          echo "the program ended before the window settled" >&2
          cat "$SHOTS/program.log" >&2
          exit 1
        fi
        ((i >= SETTLE)) || continue
        xwd -root -silent >"$SHOTS/$i.xwd"
        if ((i > SETTLE)) && cmp -s "$SHOTS/$((i - 1)).xwd" "$SHOTS/$i.xwd"; then
          same=$((same + 1))
        else
          same=0
        fi
        if ((same >= 2)); then
          "$CONVERT" "xwd:$SHOTS/$i.xwd" "png:$PICTURE"
          echo "settled after $i s"
          kill "$pid"
          wait "$pid" 2>/dev/null || true
          exit 0
        fi
      done
      echo "the window did not settle in $WAIT_LIMIT s" >&2
      kill "$pid"
      exit 1
    ' >"$log" 2>&1 || { cat "$log" >&2; rm -rf "$home"; return 2; }
  rm -rf "$home"
}

status=0
prog_a="$(program_of "${args[0]}")" || exit 2
prog_b="$(program_of "${args[1]}")" || exit 2
shoot "$prog_a" "$out/a.png" "$out/a.log" || exit 2
shoot "$prog_b" "$out/b.png" "$out/b.log" || exit 2

size_a="$("$convert" "$out/a.png" -format '%wx%h' info:)"
size_b="$("$convert" "$out/b.png" -format '%wx%h' info:)"
if [[ "$size_a" != "$size_b" ]]; then
  echo "compare-window: the pictures differ in size: $size_a and $size_b"
  exit 1
fi
pixels=$((${size_a%x*} * ${size_a#*x}))
# compare prints the count of differing pixels on its error stream and exits
# 1 when there are any.
differing="$("$compare" -metric AE "$out/a.png" "$out/b.png" "$out/diff.png" 2>&1)" || status=$?
if ((status > 1)); then
  echo "compare-window: compare failed: $differing" >&2
  exit 2
fi
echo "A: ${args[0]} ($prog_a), $(cat "$out/a.log")"
echo "B: ${args[1]} ($prog_b), $(cat "$out/b.log")"
echo "pixels compared: $pixels ($size_a), differing: $differing"
if [[ "$differing" != 0 ]]; then
  box="$("$convert" "$out/a.png" "$out/b.png" -compose difference -composite -threshold 0 \
    -format '%@' info:)"
  echo "difference within $box (width x height + left + top); marked in $out/diff.png"
  exit 1
fi
rm -f "$out/diff.png"
exit 0
