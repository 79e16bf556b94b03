#!/usr/bin/env bash
# Figure 3: the stand-alone copy of the repository with its gauge (target::CopyRepo through
# build/bench/bench_copy, a dialog that drains its input) against `cp -a` of the same tree:
# 5,000 files, about 1 GB, on tmpfs. Usage: bench/copy.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
work=$(mktemp -d /dev/shm/zorv-bench-copy.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/fake" "$work/src" "$work/dst" "$work/tmp"
printf '#!/bin/sh\nexec cat >/dev/null\n' >"$work/fake/dialog"
chmod +x "$work/fake/dialog"
export PATH="$work/fake:$PATH"
# The tree: pool/<letter>/<package>/ like a Debian repository, sizes from 4 KB to ~400 KB.
python3 - "$work/src/repo" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(13)  # the same tree on every run
block = os.urandom(1 << 20)
total = 0
for i in range(5000):
    d = os.path.join(root, "pool", "main", chr(97 + (i // 10) % 26), f"pkg{i // 10}")
    os.makedirs(d, exist_ok=True)
    size = rng.randint(4096, 2 * 200_000 - 4096)
    with open(os.path.join(d, f"pkg{i}_1.0-{i % 7}_arm64.deb"), "wb") as f:
        off = rng.randrange(0, len(block) - size)
        f.write(block[off:off + size])
    total += size
print(f"tree: 5000 files, {total / 1e9:.2f} GB", file=sys.stderr)
PY
echo "== 3. repository copy: CopyRepo with its gauge against cp -a (load average $(cut -d' ' -f1-3 /proc/loadavg))"
echo "entries: $(find "$work/src/repo" | wc -l)"
json="$work/copy.json"
hyperfine --style basic --runs "$runs" --export-json "$json" \
  --prepare "rm -rf '$work/dst' && mkdir '$work/dst' && sync" \
  -n "cp -a" "cp -a '$work/src/repo' '$work/dst/'" \
  -n "CopyRepo" "build/bench/bench_copy '$work/src/repo' '$work/dst' '$work/tmp'" \
  -n "cp -rv" "cp -rv '$work/src/repo' '$work/dst/' >/dev/null" \
  -n "find|wc -l" "find '$work/src/repo' | wc -l" >"$work/hyperfine.txt"
python3 - "$json" <<'PY'
import json, statistics, sys
r = {x["command"]: x["times"] for x in json.load(open(sys.argv[1]))["results"]}
f = lambda t: f"min {min(t):.3f} median {statistics.median(t):.3f} max {max(t):.3f} s ({len(t)} runs)"
cp, inst = r["cp -a"], r["CopyRepo"]
print(f"floor cp -a        {f(cp)}")
print(f"CopyRepo + gauge   {f(inst)}")
ratio = statistics.median(inst) / statistics.median(cp)
print(f"parts: cp -rv alone (the copy command) {f(r['cp -rv'])}")
print(f"       one count of the gauge (find|wc -l over the whole tree) {f(r['find|wc -l'])}")
print("       the gauge counts the lines of the copy's own list and wakes when the copy ends")
print(f"ratio (medians) {ratio:.3f}, (minima) {min(inst) / min(cp):.3f}, (maxima) {max(inst) / max(cp):.3f}   goal <= 1.05"
      f" ({'meets' if ratio <= 1.05 else 'misses'})")
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
