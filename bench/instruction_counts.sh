# Sourced by bench/gate.sh and bench/ratios.sh: builds the bench preset and
# counts the instructions of one whole run of the program and of the plain C
# program (callgrind), with standard input at its end and standard output on
# /dev/null. Leaves in $work the program's profile (integral.out) and its
# exclusive counts per function, largest first (functions.tsv), and sets:
#   program_instructions, plain_instructions, instruction_ratio
#   launch_instructions, positions, per_position (cudaLaunch's own per position)
#   instruction_line, per_position_line (the figures against their targets)

instruction_target=2.5
per_position_target=16
bin=build/bench/bin

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t ? "within" : "OVER") }'; }
grouped() { sed ':a;s/\B[0-9]\{3\}\>/,&/;ta' <<<"$1"; }

if ! { cmake --preset bench && cmake --build --preset bench -j2; } >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  exit 1
fi

# Both must compute the integral, or their counts mean nothing.
for program in integral plain_integral; do
  if ! "$bin/$program" </dev/null 2>/dev/null | grep -q '3[.,]1415927'; then
    echo "$program did not print the integral" >&2
    exit 1
  fi
done

# Runs a program under callgrind, leaving its profile in $work/<program>.out;
# prints the instructions collected. integral_order is the program again, its
# profile apart.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/$1.out" "$bin/${1%_order}" </dev/null >/dev/null \
    2>"$work/valgrind.log"
  local count
  count=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/valgrind.log")
  if [[ -z $count ]]; then
    cat "$work/valgrind.log" >&2
    return 1
  fi
  echo "$count"
}
program_instructions=$(instructions integral)
plain_instructions=$(instructions plain_integral)
instruction_ratio=$(ratio "$program_instructions" "$plain_instructions")

LC_ALL=C callgrind_annotate --inclusive=no "$work/integral.out" 2>/dev/null |
  awk '/^ *[0-9,]+ +\([ 0-9.]+%\) +[^ ]/ && !/PROGRAM TOTALS/ {
         count = $1; gsub(",", "", count); $1 = ""; $2 = ""; sub(/^ +/, ""); sub(/ \[.*/, "")
         sub(/^[^:]*:/, ""); print count "\t" $0 }' >"$work/functions.tsv"
# Thread positions: the calls of the device entry, wherever the profile splits them.
positions=$(awk '
  /^c?fn=\([0-9]+\) calc_entry\(/ { match($0, /\([0-9]+\)/); id = substr($0, RSTART, RLENGTH) }
  /^cfn=/ { counting = id != "" && index($0, "cfn=" id) == 1 }
  /^calls=/ && counting { sub("calls=", "", $1); total += $1; counting = 0 }
  END { print total + 0 }' "$work/integral.out")
launch_instructions=$(awk -F'\t' '$2 == "cudaLaunch" { print $1 }' "$work/functions.tsv")
if [[ $positions -eq 0 || -z $launch_instructions ]]; then
  echo "the profile shows no calls of calc_entry or no cudaLaunch" >&2
  exit 1
fi
per_position=$(awk -v a="$launch_instructions" -v n="$positions" 'BEGIN { printf "%.1f", a / n }')

instruction_line="instructions, one whole run: program $(grouped "$program_instructions"), plain C\
 $(grouped "$plain_instructions"), ratio $instruction_ratio ($(verdict "$instruction_ratio" "$instruction_target")\
 the target $instruction_target)"
per_position_line="cudaLaunch's own instructions: $(grouped "$launch_instructions") over $(grouped "$positions")\
 thread positions, $per_position per position ($(verdict "$per_position" "$per_position_target") the target\
 $per_position_target)"
echo "$instruction_line"
echo "$per_position_line"
