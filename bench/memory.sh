#!/usr/bin/env bash
# Figure 2: peak resident memory of the installer's command runner (build/bench/bench_memory)
# while (a) a command in a progress box prints 500 MB and (b) a captured command prints
# 50 MB, against the same program running nothing. Usage: bench/memory.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
prog=build/bench/bench_memory
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
# The progress box: a dialog that reads its input to the end, as the real one does.
printf '#!/bin/sh\nexec cat >/dev/null\n' >"$fake/dialog"
chmod +x "$fake/dialog"
export PATH="$fake:$PATH"
box=500000000
capture=50000000
echo "== 2. memory: peak resident set of the command runner (load average $(cut -d' ' -f1-3 /proc/loadavg))"
measure() {  # prints the peak in KiB of each run
  for ((i = 0; i < runs; i++)); do "$prog" "$@" | awk '{print $2}'; done
}
stats() { sort -n | awk '{v[NR]=$1} END {m=(NR%2)?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2; printf "min %d median %d max %d KiB", v[1], m, v[NR]}'; }
median() { sort -n | awk '{v[NR]=$1} END {print (NR%2)?v[(NR+1)/2]:int((v[NR/2]+v[NR/2+1])/2)}'; }
floor=$(measure none)
small=$(measure box 1000000)
boxed=$(measure box "$box")
captured=$(measure capture "$capture")
kept=$("$prog" capture "$capture" | awk '{print $4}')
f=$(median <<<"$floor"); s=$(median <<<"$small"); b=$(median <<<"$boxed"); c=$(median <<<"$captured")
echo "floor (nothing run)          $(stats <<<"$floor")"
echo "    box, 1000000 bytes       $(stats <<<"$small")"
echo "(a) box, $box bytes     $(stats <<<"$boxed")   growth $((b - f)) KiB over the floor, $((b - s)) KiB over the 1 MB box; goal: no growth with the output"
limit=$((20 * 1024 + capture * 3 / 2 / 1024))
echo "(b) capture, $capture bytes  $(stats <<<"$captured")   growth $((c - f)) KiB (kept $kept bytes), goal <= $limit KiB (20 MiB + 1.5 x output)"
echo "ratios: (a) $(awk -v b="$b" -v f="$f" 'BEGIN{printf "%.3f", b/f}') of the floor; (b) growth / goal $(awk -v c="$c" -v f="$f" -v l="$limit" 'BEGIN{printf "%.3f", (c-f)/l}')"
