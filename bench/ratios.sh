#!/usr/bin/env bash
# The report of the program's costs against its plain baselines, all built in
# this run with the bench preset:
#   instructions of one whole run (callgrind), ratio          target <= 2.5
#   cudaLaunch's own instructions per thread position         target <= 16
#   peak resident size of one whole run (/usr/bin/time -v)    target <= 1.2
#   time per position of the emulated launch against the plain scalar and
#     vectorised loops (Google Benchmark), with its spread    reported
#   the order check's cost: the program's launch time, the whole run's
#     peak resident size, peak heap (massif) and instructions, with
#     against without                                             reported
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

# CUDART_EMU_CHECK=order on the program's launch. Time: the launch alone
# (Google Benchmark's program_launch, CPU time), in rounds that alternate a
# process without the check and one with it, so a round's ratio compares times
# taken close together. Memory: the whole run's peak resident size and peak
# heap, with and without. Instructions: the whole run's, with and without.
launch_us() {
  "$bin/launch_benchmark" --benchmark_filter='^program_launch/' --benchmark_out="$work/program_launch.csv" \
    --benchmark_out_format=csv >/dev/null 2>&1
  awk -F, '$1 ~ /^"program_launch\// { print $4 }' "$work/program_launch.csv"
}
for _ in $(seq "$repetitions"); do
  without=$(launch_us)
  with=$(CUDART_EMU_CHECK=order launch_us)
  echo "$without $with $(ratio "$with" "$without")"
done >"$work/order_rounds.txt"
# Median [lowest, highest] of a column of the rounds.
spread() {
  cut -d' ' -f"$1" "$work/order_rounds.txt" | sort -g |
    awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
                              printf "%.2f [%.2f, %.2f]", m, v[1], v[NR] }'
}
# The heap's peak (massif): the copy is freed before the run's resident peak,
# whose pages the program's later allocations take again.
peak_heap() {
  valgrind --tool=massif --massif-out-file="$work/massif.out" "$bin/integral" </dev/null >/dev/null 2>&1
  awk -F= '/^mem_heap_B=/ && $2 > peak { peak = $2 } END { print peak + 0 }' "$work/massif.out"
}
heap_bytes=$(peak_heap)
order_heap_bytes=$(CUDART_EMU_CHECK=order peak_heap)
order_kib=$(CUDART_EMU_CHECK=order peak_kib integral)
order_memory_ratio=$(ratio "$order_kib" "$program_kib")
order_instructions=$(CUDART_EMU_CHECK=order instructions integral_order)
order_instruction_ratio=$(ratio "$order_instructions" "$program_instructions")
order_time_line="the program's launch under CUDART_EMU_CHECK=order: CPU time $(spread 2) us against $(spread 1) us\
 without, ratio $(spread 3) (median [lowest, highest] of $repetitions rounds)"
order_memory_line="one whole run under CUDART_EMU_CHECK=order: peak resident size $(grouped "$order_kib") KiB against\
 $(grouped "$program_kib") KiB without, ratio $order_memory_ratio; peak heap $(grouped "$order_heap_bytes") bytes against\
 $(grouped "$heap_bytes"); instructions $(grouped "$order_instructions") against $(grouped "$program_instructions"),\
 ratio $order_instruction_ratio"
echo "$order_time_line"
echo "$order_memory_line"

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
  echo "## The order check's cost"
  echo
  echo "\`CUDART_EMU_CHECK=order\` against the same run without it. Time: the program's launch alone (10,000"\
    "midpoints in 2,500 blocks of 4 threads, \`program_launch\`), Google Benchmark's CPU time per launch in"\
    "$repetitions rounds, each round one process without the check and one with it; the median and, in brackets,"\
    "the lowest and highest of the rounds. Memory and instructions: one whole run of the program."
  echo
  echo "| figure | with the check | without | ratio |"
  echo "| --- | --- | --- | --- |"
  echo "| CPU time of the program's launch | $(spread 2) µs | $(spread 1) µs | $(spread 3)× |"
  echo "| peak resident size of one whole run | $(grouped "$order_kib") KiB | $(grouped "$program_kib") KiB" \
    "| $order_memory_ratio× |"
  echo "| peak heap of one whole run (massif) | $(grouped "$order_heap_bytes") bytes | $(grouped "$heap_bytes") bytes" \
    "| $(ratio "$order_heap_bytes" "$heap_bytes")× |"
  echo "| instructions of one whole run | $(grouped "$order_instructions") | $(grouped "$program_instructions")" \
    "| $order_instruction_ratio× |"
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
