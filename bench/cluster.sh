#!/usr/bin/env bash
# The count on Dask beside the single run it stands for, over the 2,000 logs
# of 200 KB of bench/parallel.sh, side by side with hyperfine:
#   jobs1    tallyvane-count --jobs 1: a quarter of its time is four workers'
#            share of the work, the best four workers could do
#   jobs4    tallyvane-count --jobs 4, the engine's own four threads
#   local:4  the cluster driver on a LocalCluster of four worker processes,
#            started and closed by each run
#   sched:4  the cluster driver on a running scheduler with four workers of
#            one thread each (started once, before the timing)
#   import   Python importing Dask's distributed scheduler, as every driver
#            run does first
# First checks that both cluster runs print the single run's JSON byte for
# byte. Then the reduce alone (merge and document in the driver, --results in
# the counter) at 2,000, 20,000 and 200,000 files and as many days: its cost
# per file and per day stays flat when it is linear.
#
#   bash bench/cluster.sh             RUNS=5
#   KEEP_DATA=1 bash bench/cluster.sh keeps (and reuses) the generated logs
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-5}
build=${BENCH_BUILD_DIR:-build-bench}
data=${BENCH_DATA:-${TMPDIR:-/tmp}/tallyvane-bench}
python=/usr/bin/python3

bash scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTALLYVANE_BUILD_BENCH=ON \
  -DTALLYVANE_BUILD_UI=OFF -DTALLYVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel 8 --target tallyvane-count --target gen-clf >/dev/null
bin=$PWD/$build/bin
out=$PWD/$build/bench-results
mkdir -p "$out"
ini=$out/Tallyvane.ini
export PYTHONPATH=$PWD/cluster

[ -n "${KEEP_DATA:-}" ] || trap 'rm -rf "$data"' EXIT
mkdir -p "$data/many"
[ -f "$data/many/access-1999.log" ] || "$bin/gen-clf" --bytes 200000 --files 2000 "$data/many"
dir=$data/many

# A scheduler and four workers on this machine, for the runs that find the
# cluster already there.
port=$((20000 + RANDOM % 20000))
scheduler_log=$out/cluster-scheduler.log
dask scheduler --host 127.0.0.1 --port "$port" --no-dashboard >"$scheduler_log" 2>&1 &
scheduler=$!
dask worker "tcp://127.0.0.1:$port" --nworkers 4 --nthreads 1 --no-dashboard >"$out/cluster-workers.log" 2>&1 &
workers=$!
stop_cluster() { kill "$workers" "$scheduler" 2>/dev/null || true; wait 2>/dev/null || true; }
trap 'stop_cluster; [ -n "${KEEP_DATA:-}" ] || rm -rf "$data"' EXIT
"$python" - "$port" <<'EOF'
import sys
import distributed
with distributed.Client("tcp://127.0.0.1:%s" % sys.argv[1], timeout=60) as c:
    c.wait_for_workers(4, timeout=60)
EOF

single="'$bin/tallyvane-count' --no-save --ini '$ini' --json --folder '$dir/' --mask '*'"
driver="'$python' -m tallyvane_cluster --counter '$bin/tallyvane-count' --no-save --ini '$ini' --json --files '$dir/*'"

# The same document, or the timing means nothing.
eval "$single" >"$out/cluster-single.json"
eval "$driver --scheduler local:4" >"$out/cluster-local.json"
eval "$driver --scheduler tcp://127.0.0.1:$port" >"$out/cluster-sched.json"
same_local=$(cmp -s "$out/cluster-single.json" "$out/cluster-local.json" && echo yes || echo NO)
same_sched=$(cmp -s "$out/cluster-single.json" "$out/cluster-sched.json" && echo yes || echo NO)

json=$out/cluster.json
cat "$dir"/*.log >/dev/null
hyperfine --style basic --output=pipe --warmup 1 --runs "$runs" --export-json "$json" \
  -n jobs1 "$single --jobs 1" \
  -n jobs4 "$single --jobs 4" \
  -n local:4 "$driver --scheduler local:4" \
  -n sched:4 "$driver --scheduler tcp://127.0.0.1:$port" \
  -n import "'$python' -c 'import distributed'" >/dev/null
median() { jq -r ".results[$1].median" "$json"; }
t1=$(median 0) t4=$(median 1) tl=$(median 2) ts=$(median 3) ti=$(median 4)
share=$(awk -v a="$t1" 'BEGIN { print a / 4 }')
row() {
  awk -v n="$1" -v t="$2" -v s="$share" -v same="$3" \
    'BEGIN { printf "| %-7s | %8.1f | %11.1f | %9.2f | %-4s |\n", n, t * 1000, (t - s) * 1000, t / s, same }'
}

# The reduce alone, on made-up outcomes of N files of one task each and N days.
reduce_rows=$("$python" - "$bin/tallyvane-count" "$out" <<'EOF'
import subprocess
import sys
import time
import datetime

from tallyvane_cluster import merge as tm
from tallyvane_cluster import plan as tp
from tallyvane_cluster import driver as td

counter, out = sys.argv[1], sys.argv[2]
first = datetime.date(1990, 1, 1)
for n in (2000, 20000, 200000):
    days = [(first + datetime.timedelta(days=k)).isoformat() for k in range(n)]
    tasks = [tp.Task([i]) for i in range(n)]
    outcomes = [{"hits": [2], "days": {days[i]: 1, days[(i + 1) % n]: 1}, "undated": 0, "latest": days[i],
                 "left_out": dict.fromkeys(tm.LEFT_OUT, 0), "ends_file": False} for i in range(n)]
    files = [td.tf.LogFile(b"logs/", b"/logs/", b"access-%06d.log" % i) for i in range(n)]
    count = td.Count.__new__(td.Count)
    count.files = files
    count.rules = {"status": None, "exclude": [], "no_crawlers": False, "crawler_list": None, "once_a_day": False}
    start = time.perf_counter()
    merged = tm.merge(n, tasks, outcomes)
    doc = count.document(merged)
    reduced = time.perf_counter() - start
    path = "%s/cluster-reduce-%d.json" % (out, n)
    import json
    with open(path, "w") as f:
        json.dump(doc, f)
    start = time.perf_counter()
    subprocess.run([counter, "--results", path, "--no-save", "--ini", out + "/Tallyvane.ini", "--json"],
                   stdout=subprocess.DEVNULL, check=True)
    shown = time.perf_counter() - start
    print("| %7d | %7d | %9.1f | %8.2f | %12.1f | %9.2f |" %
          (n, len(doc["days"]), reduced * 1000, reduced * 1e6 / n, shown * 1000, shown * 1e6 / n))
EOF
)

echo
echo "Medians of $runs runs (ms) over 2,000 logs of 200 KB; share: jobs1 / 4, four workers' share of a"
echo "single run; over: the run's time beyond that share; ratio: its time over the share; import: Python"
echo "starting and importing Dask's distributed scheduler, which every driver run does first."
echo "nproc: $(nproc); uptime: $(uptime)"
echo
echo "| run     |    ms    | over share  | ratio     | same |"
echo "|---------|----------|-------------|-----------|------|"
row jobs1 "$t1" -
row jobs4 "$t4" -
row local:4 "$tl" "$same_local"
row sched:4 "$ts" "$same_sched"
row import "$ti" -
echo
echo "The reduce alone: merge and document in the driver, then --results in the counter (ms, and"
echo "microseconds per file)."
echo
echo "|   files |    days | reduce ms | us/file  | --results ms | us/file   |"
echo "|---------|---------|-----------|----------|--------------|-----------|"
printf '%s\n' "$reduce_rows"
[ "$same_local" = yes ] && [ "$same_sched" = yes ]
