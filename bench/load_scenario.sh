#!/usr/bin/env bash
# Load scenario: the real gateway against the control-system simulator and a
# local Mosquitto, with G publishing groups of N nodes each at 1 s.
#   bench/load_scenario.sh G N [seconds]      (run as root: it uses a private mount namespace)
# Reports CPU seconds per 1,000 published values, peak RSS, thread count and
# the share of expected messages that arrived.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
groups=${1:?groups}; nodes=${2:?nodes}; seconds=${3:-30}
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

mosquitto_sub -h 127.0.0.1 -p "$mqtt_port" -t 'load/#' > "$scratch/messages" & pids+=($!)
MQTT_BROKER="127.0.0.1:$mqtt_port" OPCUA_IP_ADDRESS=127.0.0.1 OPCUA_PORT="$sim_port" \
  unshare -m --propagation private "$here/tests/e2e/isolate.sh" "$scratch/state" "$scratch/work" "$binary" \
  2> "$scratch/gateway.log" & gw=$!; pids+=($gw)

sleep 3  # connect and first cycle
ticks=$(getconf CLK_TCK)
read -r u0 s0 < <(awk '{print $14, $15}' /proc/$gw/stat)
m0=$(wc -l < "$scratch/messages")
sleep "$seconds"
read -r u1 s1 < <(awk '{print $14, $15}' /proc/$gw/stat)
m1=$(wc -l < "$scratch/messages")
threads=$(awk '/^Threads:/ {print $2}' /proc/$gw/status)
rss_kb=$(awk '/^VmHWM:/ {print $2}' /proc/$gw/status)

python3 - "$groups" "$nodes" "$seconds" "$ticks" "$u0" "$s0" "$u1" "$s1" "$m0" "$m1" "$threads" "$rss_kb" <<'PY'
import sys
g, n, secs, tck, u0, s0, u1, s1, m0, m1, threads, rss = map(int, sys.argv[1:])
cpu = ((u1 + s1) - (u0 + s0)) / tck
msgs = m1 - m0
vals = msgs * n
print(f"groups={g} nodes={n} seconds={secs}")
print(f"messages={msgs} (expected about {g * secs}, {100.0 * msgs / max(1, g * secs):.0f}%)")
print(f"cpu_seconds={cpu:.2f} cpu_ms_per_1000_values={1000.0 * 1000.0 * cpu / max(1, vals):.3f}")
print(f"peak_rss_mb={rss / 1024:.1f} threads={threads}")
PY
