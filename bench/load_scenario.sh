#!/usr/bin/env bash
# Load scenario: the real gateway against the control-system simulator and a
# local Mosquitto, with G publishing groups of N nodes each at 1 s.
#   bench/load_scenario.sh G N [seconds] [gateway|bridge|both]
# (run as root: the gateway runs in a private mount namespace). "bridge" runs
# the lean node-opcua + mqtt.js bridge of bench/peer instead (npm install
# there first); "both" runs the gateway, then the bridge, against the same
# simulator and broker and prints their ratio.
# Reports CPU seconds per 1,000 published values (the process tree's, over
# the window), peak RSS, thread count and the share of expected messages that
# arrived at a subscriber. With LATENCY=1 the gateway also serves its metrics
# (which costs a little CPU and two threads), and the scenario prints how long
# after their read's response the window's value messages left: the bucket
# bounds of velmora_value_publish_delay_seconds that hold half and 99 % of
# them.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
groups=${1:?groups}; nodes=${2:?nodes}; seconds=${3:-30}; mode=${4:-gateway}
case "$mode" in gateway|bridge|both) ;; *) echo "mode must be gateway, bridge or both" >&2; exit 2;; esac
binary="${GATEWAY:-$here/build/velmora-feeding-interface}"
scratch="$(mktemp -d /tmp/velmora-load-XXXXXX)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$scratch"; }
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

mqtt_port=$(free_port)
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$mqtt_port" > "$scratch/mosquitto.conf"
mosquitto -c "$scratch/mosquitto.conf" >/dev/null 2>&1 & pids+=($!)
node "$here/tests/sim/server.js" --port 0 > "$scratch/sim.out" 2>/dev/null & pids+=($!)
for _ in $(seq 1 900); do grep -q '^READY' "$scratch/sim.out" 2>/dev/null && break; sleep 0.2; done
sim_port=$(sed -n 's/^READY port=\([0-9]*\).*/\1/p' "$scratch/sim.out")

values=(Boolean SByte Byte Int16 UInt16 Int32 UInt32 Int64 UInt64 Float Double String DateTime ByteString)
mkdir -p "$scratch/state/seed/etc/tavix-gateway/velmora" "$scratch/work"
{
  echo "publishingValues:"
  for ((g = 0; g < groups; g++)); do
    echo "  - topic: load/g$g"
    echo "    interval_s: 1"
    echo "    endpoints:"
    for ((n = 0; n < nodes; n++)); do
      echo "      - {title: v$n, datatype: Int16, nodeId: \"ns=2;s=Values.${values[n % ${#values[@]}]}\"}"
    done
  done
  echo "subscribingStatus: []"
} > "$scratch/state/seed/etc/tavix-gateway/velmora/velmora-bindings.yaml"
# The same groups for the bridge.
python3 - "$groups" "$nodes" "${values[@]}" > "$scratch/groups.json" <<'PY'
import json, sys
g, n, values = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
print(json.dumps([{"topic": f"load/g{i}", "interval_s": 1,
                   "endpoints": [{"title": f"v{k}", "nodeId": f"ns=2;s=Values.{values[k % len(values)]}"}
                                 for k in range(n)]} for i in range(g)]))
PY

ticks=$(getconf CLK_TCK)
# CPU ticks (user + system) of a process and all its descendants.
tree_ticks() {
  local root=$1
  python3 - "$root" <<'PY'
import os, sys
root = int(sys.argv[1])
children, ticks = {}, {}
for entry in os.listdir("/proc"):
    if not entry.isdigit():
        continue
    try:
        with open(f"/proc/{entry}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        continue
    pid = int(entry)
    children.setdefault(int(fields[1]), []).append(pid)
    ticks[pid] = int(fields[11]) + int(fields[12])
total, todo = 0, [root]
while todo:
    pid = todo.pop()
    total += ticks.get(pid, 0)
    todo.extend(children.get(pid, []))
print(total)
PY
}
# Peak RSS (kB) and threads summed over a process and its descendants.
tree_status() {
  local root=$1 rss=0 threads=0 p
  for p in $root $(pgrep -P "$root" 2>/dev/null || true); do
    [[ -r /proc/$p/status ]] || continue
    rss=$((rss + $(awk '/^VmHWM:/ {print $2}' /proc/$p/status)))
    threads=$((threads + $(awk '/^Threads:/ {print $2}' /proc/$p/status)))
  done
  echo "$rss $threads"
}

# The gateway's metrics text.
scrape() { python3 -c 'import sys, urllib.request; print(urllib.request.urlopen(f"http://127.0.0.1:{sys.argv[1]}/metrics", timeout=5).read().decode())' "$1"; }

# measure NAME: starts the named subject, measures one window, stops it, and
# leaves "cpu_ms_per_1000" in $scratch/NAME.cpu.
measure() {
  local name=$1 pid
  mosquitto_sub -h 127.0.0.1 -p "$mqtt_port" -v -t 'load/#' > "$scratch/$name.messages" & local sub=$!
  pids+=($sub)
  local metrics_env=()
  if [[ $name == gateway && "${LATENCY:-0}" == 1 ]]; then
    metrics_port=$(free_port)
    metrics_env=(METRICS_LISTEN="127.0.0.1:$metrics_port")
  fi
  if [[ $name == gateway ]]; then
    env "${metrics_env[@]}" MQTT_BROKER="127.0.0.1:$mqtt_port" OPCUA_IP_ADDRESS=127.0.0.1 OPCUA_PORT="$sim_port" \
      unshare -m --propagation private "$here/tests/e2e/isolate.sh" "$scratch/state" "$scratch/work" "$binary" \
      2> "$scratch/gateway.log" & pid=$!
  else
    node "$here/bench/peer/bridge.js" --endpoint "opc.tcp://127.0.0.1:$sim_port" \
      --broker "mqtt://127.0.0.1:$mqtt_port" --groups "$scratch/groups.json" > "$scratch/bridge.log" 2>&1 & pid=$!
  fi
  pids+=($pid)
  sleep 3  # connect and first cycle
  local c0 c1 m0 m1
  c0=$(tree_ticks "$pid")
  m0=$(wc -l < "$scratch/$name.messages")
  ((${#metrics_env[@]})) && scrape "$metrics_port" > "$scratch/metrics0"
  sleep "$seconds"
  c1=$(tree_ticks "$pid")
  m1=$(wc -l < "$scratch/$name.messages")
  ((${#metrics_env[@]})) && scrape "$metrics_port" > "$scratch/metrics1"
  read -r rss_kb threads < <(tree_status "$pid")
  kill -INT "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  kill "$sub" 2>/dev/null || true
  wait "$sub" 2>/dev/null || true
  python3 - "$name" "$groups" "$nodes" "$seconds" "$ticks" "$c0" "$c1" "$m0" "$m1" "$threads" "$rss_kb" \
    "$scratch/$name.cpu" "$scratch/$name.messages" <<'PY'
import sys
name = sys.argv[1]
g, n, secs, tck, c0, c1, m0, m1, threads, rss = map(int, sys.argv[2:12])
cpu = (c1 - c0) / tck
msgs = m1 - m0
vals = msgs * n
per = 1000.0 * 1000.0 * cpu / max(1, vals)
print(f"[{name}] groups={g} nodes={n} seconds={secs}")
print(f"[{name}] messages={msgs} (expected about {g * secs}, {100.0 * msgs / max(1, g * secs):.0f}%)")
print(f"[{name}] cpu_seconds={cpu:.2f} cpu_ms_per_1000_values={per:.3f}")
print(f"[{name}] peak_rss_mb={rss / 1024:.1f} threads={threads}")
open(sys.argv[12], "w").write(f"{per}\n")
# Per group: the fewest messages a topic got in the window (each line is
# "topic payload"; a group that skipped a cycle has fewer than the others).
counts = {}
with open(sys.argv[13], errors="replace") as lines:
    for number, line in enumerate(lines):
        if m0 <= number < m1:
            topic = line.split(" ", 1)[0]
            counts[topic] = counts.get(topic, 0) + 1
fewest = min(counts.values()) if counts else 0
print(f"[{name}] topics={len(counts)} of {g}, fewest messages on a topic={fewest} (window {secs} s)")
PY
  if ((${#metrics_env[@]})); then
    python3 - "$scratch/metrics0" "$scratch/metrics1" <<'PY'
import re, sys
def buckets(path):
    out = {}
    for line in open(path):
        m = re.match(r'velmora_value_publish_delay_seconds_bucket\{le="([^"]+)"\} (\S+)', line)
        if m: out[float(m.group(1))] = float(m.group(2))
    return out
b0, b1 = buckets(sys.argv[1]), buckets(sys.argv[2])
delta = sorted((le, b1[le] - b0.get(le, 0)) for le in b1)
total = delta[-1][1] if delta else 0
def bound(q):
    for le, n in delta:
        if n >= q * total: return "above 250 ms" if le == float("inf") else f"<= {le * 1000:g} ms"
    return "none"
within5 = next((n for le, n in delta if le == 0.005), 0)
print(f"[gateway] publish_delay messages={total:.0f} p50 {bound(0.5)}, p99 {bound(0.99)}, "
      f"within 5 ms {100.0 * within5 / max(1, total):.2f}%")
PY
  fi
}

if [[ $mode == gateway || $mode == both ]]; then measure gateway; fi
if [[ $mode == bridge || $mode == both ]]; then measure bridge; fi
if [[ $mode == both ]]; then
  python3 -c 'import sys; g, b = (float(open(f).read()) for f in sys.argv[1:]); print(f"ratio bridge/gateway = {b / g:.1f}" if g > 0 else "ratio: gateway used no measurable CPU")' \
    "$scratch/gateway.cpu" "$scratch/bridge.cpu"
fi
