#!/usr/bin/env bash
# Runs the benchmark programs of an existing build, each on the benchmarks
# that bench/targets.tsv names with their anchors, and prints one table:
# benchmark, figure, anchor, ratio, target and whether it was met. Builds
# nothing: the programs must already be there.
#
#   scripts/bench-report.sh [--build DIR] [--targets FILE] [--repetitions N]
#                           [--min-time SECONDS] [--only REGEX] [--keep DIR] [--all]
#
# --build        the build folder (default: build); programs are DIR/bench/bench_*
# --targets      the targets file (default: bench/targets.tsv beside this script's
#                folder); every *.cpp beside it must have its program built
# --repetitions  runs of each benchmark; the table shows medians (default: 3)
# --min-time     Google Benchmark's minimum time per run in seconds (default: 0.1)
# --only         run only the programs whose names (without "bench_") match
# --keep         keep each program's JSON and console output in DIR
# --all          run every benchmark of every program, not only those the
#                targets name (the table is the same; --keep keeps the rest)
#
# Exit status: 0 when every program ran and every target row found its
# figures, whether the targets were met or not; 1 otherwise; 2 for bad usage.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build=build
targets="$here/bench/targets.tsv"
repetitions=3
min_time=0.1
only=
keep=
all=0

usage() {
  sed -n '2,/^[^#]/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
}

while (($#)); do
  case "$1" in
    --build) build="${2:?}"; shift 2 ;;
    --targets) targets="${2:?}"; shift 2 ;;
    --repetitions) repetitions="${2:?}"; shift 2 ;;
    --min-time) min_time="${2:?}"; shift 2 ;;
    --only) only="${2:?}"; shift 2 ;;
    --keep) keep="${2:?}"; shift 2 ;;
    --all) all=1; shift ;;
    -h | --help) usage ;;
    *) echo "bench-report: unknown argument '$1'" >&2; usage ;;
  esac
done

if ! command -v jq >/dev/null 2>&1; then
  echo "bench-report: jq is missing (scripts/setup.sh installs it)" >&2
  exit 1
fi
if [ ! -f "$targets" ]; then
  echo "bench-report: no targets file at $targets" >&2
  exit 1
fi
if ! [[ "$repetitions" =~ ^[1-9][0-9]*$ ]]; then
  echo "bench-report: --repetitions takes a positive whole number, not '$repetitions'" >&2
  exit 2
fi

bench_dir="$build/bench"

# The programs to run: every source beside the targets file, and every
# program the targets name. A missing one means the build is not done.
declare -A wanted=()
for src in "$(dirname "$targets")"/*.cpp; do
  [ -e "$src" ] || continue
  name="$(basename "$src" .cpp)"
  wanted[$name]=1
done

# Each program runs only the benchmarks its rows name (their own and their
# anchors'), as one anchored filter of escaped names.
declare -A filter=()
escape() { sed 's/[][\\.^$*+?(){}|]/\\&/g' <<<"$1"; }
add_to_filter() {
  local e
  e="$(escape "$2")"
  case "|${filter[$1]:-}|" in *"|$e|"*) return ;; esac
  filter[$1]="${filter[$1]:+${filter[$1]}|}$e"
}
# A line "runs<TAB>program<TAB>N" runs that program at most N times: one
# run of some programs takes minutes.
declare -A runs_of=()
while IFS=$'\t' read -r program bench figure anchor _; do
  [[ -z "$program" || "$program" == \#* ]] && continue
  if [ "$program" = runs ]; then
    if ! [[ "$figure" =~ ^[1-9][0-9]*$ ]]; then
      echo "bench-report: '$bench' needs a positive number of runs, not '$figure'" >&2
      exit 1
    fi
    runs_of[$bench]=$figure
    continue
  fi
  wanted[$program]=1
  add_to_filter "$program" "$bench"
  if [[ "$anchor" == *@* ]]; then add_to_filter "$program" "${anchor#*@}"; fi
done <"$targets"
if ((${#wanted[@]} == 0)); then
  echo "bench-report: $targets names no benchmark program" >&2
  exit 1
fi

missing=()
programs=()
untargeted=()
for name in $(printf '%s\n' "${!wanted[@]}" | sort); do
  if [ -n "$only" ] && ! [[ "$name" =~ $only ]]; then continue; fi
  if [ ! -x "$bench_dir/bench_$name" ]; then
    missing+=("bench_$name")
  elif [ -n "${filter[$name]:-}" ] || ((all)); then
    programs+=("$name")
  else
    untargeted+=("$name")
  fi
done
if ((${#missing[@]})); then
  echo "bench-report: these benchmark programs are not built in $bench_dir: ${missing[*]}" >&2
  echo "bench-report: build them first, e.g. cmake --build $build (this script builds nothing)" >&2
  exit 1
fi
if ((${#programs[@]} == 0)); then
  echo "bench-report: no program matches --only '$only'" >&2
  exit 1
fi

if [ -n "$keep" ]; then
  out="$keep"
  mkdir -p "$out"
else
  out="$(mktemp -d "${TMPDIR:-/tmp}/bench-report.XXXXXX")"
  trap 'rm -rf "$out"' EXIT
fi

# Every run of every benchmark as one line: program, benchmark, repetition,
# figure name, value. Times are given in milliseconds as "real_ms" and
# "cpu_ms" whatever unit the benchmark printed in.
figures="$out/figures.tsv"
: >"$figures"
failed=()
started=$SECONDS
for name in "${programs[@]}"; do
  json="$out/$name.json"
  log="$out/$name.log"
  printf 'bench-report: %-22s ' "$name" >&2
  t0=$SECONDS
  runs=$repetitions
  if [ -n "${runs_of[$name]:-}" ] && ((runs_of[$name] < runs)); then runs=${runs_of[$name]}; fi
  args=(--benchmark_repetitions="$runs" --benchmark_min_time="$min_time"
    --benchmark_out="$json" --benchmark_out_format=json)
  if ((!all)); then args+=(--benchmark_filter="^(${filter[$name]})\$"); fi
  if ! "$bench_dir/bench_$name" "${args[@]}" >"$log" 2>&1; then
    echo "failed (see its output below)" >&2
    tail -n 20 "$log" | sed 's/^/    /' >&2
    failed+=("$name")
    continue
  fi
  echo "$((SECONDS - t0)) s" >&2
  if ! jq -r --arg program "$name" '
      def ms: if . == "ns" then 1e-6 elif . == "us" then 1e-3 elif . == "s" then 1e3 else 1 end;
      .benchmarks[]
      | select(.run_type == "iteration" and (.error_occurred | not))
      | . as $b
      | ($b.time_unit | ms) as $scale
      | ([{key: "real_ms", value: ($b.real_time * $scale)},
          {key: "cpu_ms", value: ($b.cpu_time * $scale)}]
         + [to_entries[] | select((.value | type) == "number")])[]
      | [$program, $b.run_name, ($b.repetition_index // 0), .key, .value]
      | @tsv' "$json" >>"$figures"; then
    echo "bench-report: the JSON output of bench_$name could not be read" >&2
    failed+=("$name")
  fi
done

echo >&2
echo "bench-report: ran ${#programs[@]} programs in $((SECONDS - started)) s, at most $repetitions runs each" >&2
if ((${#untargeted[@]})); then
  echo "bench-report: no targets, not run (--all runs them): ${untargeted[*]}" >&2
fi
echo

# The table. A row's ratio is its figure over its anchor, taken per run and
# then the median over the runs; a row without an anchor judges the figure.
status=0
if ! awk -F'\t' -v figures="$figures" -v only="$only" '
function median(list, n,   a, i, j, t) {
  for (i = 1; i <= n; ++i) a[i] = list[i]
  for (i = 2; i <= n; ++i)
    for (j = i; j > 1 && a[j - 1] > a[j]; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
  return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
function show(v) {
  if (v == "") return "-"
  if (v != 0 && (v >= 1e6 || (v < 0.01 && v > -0.01))) return sprintf("%.3g", v)
  if (v >= 100 || v <= -100) return sprintf("%.0f", v)
  if (v >= 10 || v <= -10) return sprintf("%.1f", v)
  return sprintf("%.3g", v)
}
function add(label, text, why) { labels[++rows] = label; cells[rows] = text; whys[rows] = why }
function trim(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
BEGIN {
  while ((getline line < figures) > 0) {
    split(line, f, "\t")
    value[f[1] SUBSEP f[2] SUBSEP f[4] SUBSEP f[3]] = f[5]
    if (f[3] + 1 > runs[f[1] SUBSEP f[2]]) runs[f[1] SUBSEP f[2]] = f[3] + 1
    ran[f[1]] = 1
  }
  met = missed = limits = absent = rows = 0
}
/^#/ || NF == 0 || $1 == "runs" { next }
{
  program = trim($1); bench = trim($2); figure = trim($3); anchor = trim($4)
  target = trim($5); limit = trim($6)
  if (only != "" && program !~ only) next
  if (anchor == "") anchor = "-"
  if (limit == "") limit = "-"
  label = program ": " bench " [" figure "]"
  if (!match(target, /^(<=|>=) *[-+0-9.eE]+$/)) {
    add(label, sprintf("target \"%s\" is not \"<= N\" or \">= N\"", target), "")
    ++absent
    next
  }
  op = substr(target, 1, 2); bound = trim(substr(target, 3)) + 0
  anchorBench = bench; anchorFigure = anchor
  if (anchor != "-" && index(anchor, "@")) {
    anchorFigure = substr(anchor, 1, index(anchor, "@") - 1)
    anchorBench = substr(anchor, index(anchor, "@") + 1)
  }
  n = runs[program SUBSEP bench]
  nf = na = nr = 0
  delete fs; delete as; delete rs
  for (r = 0; r < n; ++r) {
    fk = program SUBSEP bench SUBSEP figure SUBSEP r
    if (!(fk in value)) continue
    fs[++nf] = value[fk]
    if (anchor == "-") continue
    ak = program SUBSEP anchorBench SUBSEP anchorFigure SUBSEP r
    if (!(ak in value)) continue
    as[++na] = value[ak]
    if (value[ak] != 0) rs[++nr] = value[fk] / value[ak]
  }
  if (nf == 0 || (anchor != "-" && nr == 0)) {
    why = !(program in ran) ? "its program did not run" : nf == 0 ? "no such figure in the output" : "no anchor figure in the output"
    add(label, sprintf("%10s %10s %8s %8s  %s", "-", "-", "-", target, "no figure: " why), "")
    ++absent
    next
  }
  fig = median(fs, nf)
  anc = na ? median(as, na) : ""
  ratio = nr ? median(rs, nr) : ""
  judged = anchor == "-" ? fig : ratio
  ok = op == "<=" ? judged <= bound : judged >= bound
  if (ok) { result = "met"; ++met }
  else if (limit != "-") { result = "missed (known limit)"; ++missed; ++limits }
  else { result = "missed"; ++missed }
  add(label, sprintf("%10s %10s %8s %8s  %s", show(fig), show(anc), show(ratio), target, result),
      !ok && limit != "-" ? limit : "")
}
END {
  width = length("benchmark")
  for (i = 1; i <= rows; ++i) if (length(labels[i]) > width) width = length(labels[i])
  printf "%-*s %10s %10s %8s %8s  %s\n", width, "benchmark", "figure", "anchor", "ratio", "target", "result"
  for (i = 1; i <= rows; ++i) {
    printf "%-*s %s\n", width, labels[i], cells[i]
    if (whys[i] != "") printf "    why: %s\n", whys[i]
  }
  printf "\n%d met, %d missed (%d of them known limits)", met, missed, limits
  if (absent) printf ", %d without figures", absent
  printf "\n"
  exit absent ? 1 : 0
}' "$targets"; then
  status=1
fi

if ((${#failed[@]})); then
  echo
  echo "bench-report: these programs failed: ${failed[*]}" >&2
  status=1
fi
exit $status
