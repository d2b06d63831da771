#!/usr/bin/env bash
# Runs scripts/bench-report.sh over fake benchmark programs that write fixed
# JSON, so its reading of the output, its medians and its met/missed verdicts
# are checked without timing anything.
#   bench_report_test.sh <path of bench-report.sh> <scratch folder>
set -uo pipefail

script="${1:?the report script}"
work="${2:?a scratch folder}"
rm -rf "$work"
mkdir -p "$work/build/bench" "$work/src"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A fake program: writes bench/<name>.json to the --benchmark_out path, and
# refuses to run unless asked for the runs it expects (3 unless given).
fake() {
  local name="$1" json="$2" runs="${3:-3}"
  printf '%s\n' "$json" >"$work/src/$name.json"
  cat >"$work/build/bench/bench_$name" <<EOF
#!/usr/bin/env bash
out=
reps=
for a in "\$@"; do
  case "\$a" in
    --benchmark_out=*) out="\${a#--benchmark_out=}" ;;
    --benchmark_repetitions=*) reps="\${a#--benchmark_repetitions=}" ;;
  esac
done
[ "\$reps" = $runs ] || { echo "asked for \$reps repetitions" >&2; exit 3; }
printf '%s\n' "\$@" >"$work/args_$name"
echo "console text that is not JSON"
cp "$work/src/$name.json" "\$out"
EOF
  chmod +x "$work/build/bench/bench_$name"
}

# One iteration row of Google Benchmark's JSON.
row() { # name repetition real_time unit extra-json
  printf '{"name":"%s","run_name":"%s","run_type":"iteration","repetitions":3,"repetition_index":%s,"iterations":10,"real_time":%s,"cpu_time":%s,"time_unit":"%s"%s}' \
    "$1" "$1" "$2" "$3" "$3" "$4" "${5:+,$5}"
}

# "store": per-run ratios 1.0, 1.1 and 9.0 against zstd_ms; their median is
# 1.1 while the ratio of mean times would be 3.7. Times are given in
# microseconds and must be read as milliseconds.
fake alpha "{\"benchmarks\":[
$(row alpha/store 0 1000 us '"zstd_ms":1.0,"p99_ms":5'),
$(row alpha/store 1 2200 us '"zstd_ms":2.0,"p99_ms":5'),
$(row alpha/store 2 9000 us '"zstd_ms":1.0,"p99_ms":5'),
$(row alpha/anchor 0 1 ms),
$(row alpha/anchor 1 1 ms),
$(row alpha/anchor 2 2 ms),
$(row alpha/load 0 3 ms),
$(row alpha/load 1 3 ms),
$(row alpha/load 2 6 ms),
{\"name\":\"alpha/store_median\",\"run_name\":\"alpha/store\",\"run_type\":\"aggregate\",\"aggregate_name\":\"median\",\"real_time\":99,\"cpu_time\":99,\"time_unit\":\"ms\",\"zstd_ms\":0.001}
]}"
# "speed" is judged from below; the failed run of "broken" carries no figures.
# The targets file caps its program at one run.
fake beta "{\"benchmarks\":[
$(row beta/speed/min_time:0.200 0 1 ms '"speedup":6'),
$(row beta/speed/min_time:0.200 1 1 ms '"speedup":5'),
$(row beta/speed/min_time:0.200 2 1 ms '"speedup":7'),
$(row beta/broken 0 1 ms '"error_occurred":true,"error_message":"no file"')
]}" 1

# A program whose source has no target rows is built but not run.
fake epsilon '{"benchmarks":[]}'
touch "$work/src/epsilon.cpp"
tab=$'\t'
cat >"$work/src/targets.tsv" <<EOF
# program${tab}benchmark${tab}figure${tab}anchor${tab}target${tab}known limit
alpha${tab}alpha/store${tab}real_ms${tab}zstd_ms${tab}<= 1.15${tab}-
alpha${tab}alpha/store${tab}p99_ms${tab}-${tab}<= 4${tab}-
alpha${tab}alpha/load${tab}real_ms${tab}real_ms@alpha/anchor${tab}<= 2${tab}the disk is shared

beta${tab}beta/speed/min_time:0.200${tab}speedup${tab}-${tab}>= 5${tab}-
beta${tab}beta/speed/min_time:0.200${tab}speedup${tab}-${tab}>= 6.5${tab}-
runs${tab}beta${tab}1
EOF

report="$work/report.txt"
bash "$script" --build "$work/build" --targets "$work/src/targets.tsv" >"$report" 2>"$work/report.err"
status=$?
[ $status = 0 ] || fail "a run where every row has figures exits $status"
# Each program runs only the benchmarks its rows name, the anchors' included,
# their names taken literally.
grep -qxF -- '--benchmark_filter=^(alpha/store|alpha/load|alpha/anchor)$' "$work/args_alpha" ||
  fail "alpha ran with $(grep filter "$work/args_alpha")"
grep -qxF -- '--benchmark_filter=^(beta/speed/min_time:0\.200)$' "$work/args_beta" ||
  fail "beta ran with $(grep filter "$work/args_beta")"

[ ! -e "$work/args_epsilon" ] || fail "a program without targets ran"
grep -q 'no targets, not run (--all runs them): epsilon' "$work/report.err" ||
  fail "the program without targets is not named"

# The row of one label: its figure, anchor, ratio and result columns.
check_row() { # label figure anchor ratio result
  local line
  line="$(grep -F -- "$1 " "$report" | head -n 1)"
  if [ -z "$line" ]; then
    fail "no row for $1"
    return
  fi
  local figure anchor ratio target_op target_n result
  read -r figure anchor ratio target_op target_n result <<<"${line#"$1"}"
  [ "$figure" = "$2" ] || fail "$1: figure '$figure', expected '$2'"
  [ "$anchor" = "$3" ] || fail "$1: anchor '$anchor', expected '$3'"
  [ "$ratio" = "$4" ] || fail "$1: ratio '$ratio', expected '$4'"
  [ "$result" = "$5" ] || fail "$1: result '$result', expected '$5'"
}
check_row "alpha: alpha/store [real_ms]" 2.2 1 1.1 met
check_row "alpha: alpha/store [p99_ms]" 5 - - missed
# Ratios per run over another benchmark's figure: 3/1, 3/1, 6/2.
check_row "alpha: alpha/load [real_ms]" 3 1 3 "missed (known limit)"
check_row "beta: beta/speed/min_time:0.200 [speedup]" 6 - - met
grep -q '^    why: the disk is shared$' "$report" || fail "the known limit's reason is not printed"
[ "$(grep -c '^    why:' "$report")" = 1 ] || fail "a reason is printed for a row that has none or was met"
grep -q '^2 met, 3 missed (1 of them known limits)$' "$report" || fail "the summary line is wrong"

# A row whose figure is not in the output (or only in a failed run) makes
# the report fail, and says so on its row.
printf 'beta\tbeta/broken\treal_ms\t-\t<= 1\t-\n' >>"$work/src/targets.tsv"
bash "$script" --build "$work/build" --targets "$work/src/targets.tsv" >"$report" 2>/dev/null
status=$?
[ $status = 1 ] || fail "a row without figures exits $status, expected 1"
grep -q 'beta: beta/broken \[real_ms\].*no figure: no such figure in the output' "$report" ||
  fail "the row without figures does not say why"

# A program the targets name that is not built: a clear refusal, nothing run.
printf 'gamma\tgamma/x\treal_ms\t-\t<= 1\t-\n' >>"$work/src/targets.tsv"
bash "$script" --build "$work/build" --targets "$work/src/targets.tsv" >"$report" 2>"$work/report.err"
status=$?
[ $status = 1 ] || fail "a missing program exits $status, expected 1"
grep -q 'not built in .*: bench_gamma' "$work/report.err" || fail "the missing program is not named"
[ ! -s "$report" ] || fail "something ran although a program is missing"

# A source beside the targets file whose program is missing is refused too.
sed -i '/^gamma/d' "$work/src/targets.tsv"
touch "$work/src/delta.cpp"
bash "$script" --build "$work/build" --targets "$work/src/targets.tsv" >/dev/null 2>"$work/report.err"
grep -q 'bench_delta' "$work/report.err" || fail "a source without its program is not refused"
rm "$work/src/delta.cpp"

# A program that fails is named and fails the report; the others still run.
printf '#!/bin/sh\necho crashed >&2\nexit 134\n' >"$work/build/bench/bench_beta"
bash "$script" --build "$work/build" --targets "$work/src/targets.tsv" >"$report" 2>"$work/report.err"
status=$?
[ $status = 1 ] || fail "a failing program exits $status, expected 1"
grep -q 'these programs failed: beta' "$work/report.err" || fail "the failing program is not named"
grep -q 'beta: beta/speed/min_time:0.200 \[speedup\].*its program did not run' "$report" ||
  fail "the rows of the failed program do not say why"
check_row "alpha: alpha/store [real_ms]" 2.2 1 1.1 met

if ((failures)); then
  echo "bench-report: $failures check(s) failed"
  exit 1
fi
echo "bench-report: every check held"
