#!/usr/bin/env bash
# The report of the program's costs against its plain baselines, all built in
# this run with the bench preset:
#   instructions of one whole run (callgrind), ratio          target <= 2.5
#   cudaLaunch's own instructions per thread position         target <= 16
#   peak resident size of one whole run (/usr/bin/time -v)    target <= 1.2
#   time per position of the emulated launch against the plain scalar and
#     vectorised loops (Google Benchmark), with its spread    reported
# A whole run has standard input at its end and standard output on /dev/null.
# Writes the figures to bench/figures.md.
#
# bench/gate.sh checks the two instruction figures alone, as CI does; this
# report is run by hand and its file committed.
set -euo pipefail
cd "$(dirname "$0")/.."
if (($#)); then
  echo "usage: bench/ratios.sh (no arguments; the CI gate is bench/gate.sh)" >&2
  exit 2
fi

memory_target=1.2
repetitions=7

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source bench/instruction_counts.sh

# Median of nine runs: the resident size varies by up to a fifth from run to run.
peak_kib() {
  for _ in 1 2 3 4 5 6 7 8 9; do
    /usr/bin/time -v -o "$work/time.log" "$bin/$1" </dev/null >/dev/null 2>&1
    sed -n 's/.*Maximum resident set size (kbytes): \([0-9]*\)/\1/p' "$work/time.log"
  done | sort -n | sed -n 5p
}
program_kib=$(peak_kib integral)
plain_kib=$(peak_kib plain_integral)
memory_ratio=$(ratio "$program_kib" "$plain_kib")
memory_line="peak resident size, one whole run: program $(grouped "$program_kib") KiB, plain C\
 $(grouped "$plain_kib") KiB, ratio $memory_ratio ($(verdict "$memory_ratio" "$memory_target") the target\
 $memory_target)"
echo "$memory_line"

# Rounds interleaved at random, so each round's ratio compares times taken
# close together; CPU time rather than wall-clock, which other work inflates.
"$bin/launch_benchmark" --benchmark_repetitions=$repetitions --benchmark_enable_random_interleaving=true \
  --benchmark_color=false >"$work/launch.txt" 2>&1
sed -n '/^CPU time per element/,$p' "$work/launch.txt" >"$work/launch_table.txt"
cat "$work/launch_table.txt"

load=$(cut -d' ' -f1-3 /proc/loadavg)
{
  echo "# Figures of the last run of bench/ratios.sh"
  echo
  echo "Written by \`bench/ratios.sh\`; do not edit. Measured $(date -u '+%Y-%m-%d %H:%M UTC')."
  echo
  echo "Machine: $(nproc) cores of $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
    "$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)," \
    "$(. /etc/os-release && echo "$PRETTY_NAME"), Linux $(uname -r), $(gcc --version | head -1)," \
    "$(valgrind --version), Google Benchmark $(dpkg-query -W -f='${Version}' libbenchmark-dev 2>/dev/null || echo '?');" \
    "load average $load at the end of the run."
  echo
  echo "| figure | program | baseline | figure | target |"
  echo "| --- | --- | --- | --- | --- |"
  echo "| instructions of one whole run | $(grouped "$program_instructions") | $(grouped "$plain_instructions")" \
    "| $instruction_ratio× | ≤ $instruction_target× |"
  echo "| \`cudaLaunch\`'s own instructions per thread position | $(grouped "$launch_instructions")" \
    "/ $(grouped "$positions") | — | $per_position | ≤ $per_position_target |"
  echo "| peak resident size of one whole run | $(grouped "$program_kib") KiB | $(grouped "$plain_kib") KiB" \
    "| $memory_ratio× | ≤ $memory_target× |"
  echo
  echo "## Where the instructions of one whole run go"
  echo
  echo "Callgrind, exclusive counts, the program's ten largest functions ($(grouped "$positions") thread positions):"
  echo
  echo "| function | instructions | ÷ thread positions |"
  echo "| --- | --- | --- |"
  head -10 "$work/functions.tsv" | while IFS=$'\t' read -r count name; do
    echo "| \`$name\` | $(grouped "$count") | $(awk -v a="$count" -v n="$positions" 'BEGIN { printf "%.1f", a / n }') |"
  done
  echo
  echo "## Launch time per thread position"
  echo
  echo "Google Benchmark, CPU time, $repetitions rounds with the benchmarks interleaved at random; the median" \
    "and, in brackets, the lowest and highest of the rounds. A round's ratio divides the emulated launch's time" \
    "by the loop's time of the same round."
  echo
  echo '```'
  cat "$work/launch_table.txt"
  echo '```'
} >bench/figures.md
echo "figures written to bench/figures.md"
