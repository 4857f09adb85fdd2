#!/usr/bin/env bash
# The gate scripts/test.sh runs: the instructions of one whole run against the
# plain C program (at most 2.5 times) and cudaLaunch's own instructions per
# thread position (at most 16), measured in this run with callgrind. Exits 1
# when either is over its target; writes no file of the repository.
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source bench/instruction_counts.sh

status=0
if [[ $(verdict "$instruction_ratio" "$instruction_target") == OVER ]]; then
  echo "instruction ratio $instruction_ratio is over the target $instruction_target" >&2
  status=1
fi
if [[ $(verdict "$per_position" "$per_position_target") == OVER ]]; then
  echo "cudaLaunch's $per_position instructions per position are over the target $per_position_target" >&2
  status=1
fi
exit $status
