#!/usr/bin/env bash
# The whole system on one machine: a local Mosquitto broker, the control-system
# simulator and the gateway (with discovery and autoUpdate), all on loopback.
# Shows the live MQTT traffic and sends one command; Ctrl-C stops everything.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

"$here/scripts/setup.sh"
# Only the gateway, compiled as one unit per library: the quickest build from a fresh clone.
echo "Building the gateway (a minute or two the first time)..."
BUILD_DIR="$here/build-demo" BUILD_TARGET=velmora-feeding-interface "$here/scripts/build.sh" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=ON -DVELMORA_TESTS=OFF
gateway="$here/build-demo/velmora-feeding-interface"

scratch="$(mktemp -d /tmp/velmora-demo-XXXXXX)"
pids=()
cleanup() {
  trap - INT TERM EXIT
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  echo; echo "Demo stopped; its files are in $scratch"
}
trap cleanup EXIT
trap 'cleanup; exit 0' INT TERM

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

# 1. The broker.
mqtt_port=$(free_port)
cat > "$scratch/mosquitto.conf" <<CONF
listener $mqtt_port 127.0.0.1
allow_anonymous true
persistence false
CONF
mosquitto -c "$scratch/mosquitto.conf" > "$scratch/mosquitto.log" 2>&1 &
pids+=($!)

# 2. The control-system simulator.
node "$here/tests/sim/server.js" --port 0 --write-log "$scratch/controller-writes.jsonl" \
  > "$scratch/sim.out" 2> "$scratch/sim.log" &
pids+=($!)
echo "Starting the control-system simulator (node-opcua)..."
for _ in $(seq 1 600); do grep -q '^READY' "$scratch/sim.out" 2>/dev/null && break; sleep 0.2; done
sim_port=$(sed -n 's/^READY port=\([0-9]*\).*/\1/p' "$scratch/sim.out")
[[ -n "$sim_port" ]] || { echo "The simulator did not start:"; cat "$scratch/sim.log"; exit 1; }

# 3. The gateway's bindings: discovery finds the handshake nodes and resolves the paths.
mkdir -p "$scratch/state/seed/etc/tavix-gateway/velmora" "$scratch/work"
cat > "$scratch/bindings.yaml" <<'YAML'
publishingValues:
  - topic: velmora/values
    interval_s: 2
    endpoints:
      - title: Weight
        datatype: Float
        path: Values.Double
        nodeId: ""
      - title: Counter
        datatype: Int
        path: Values.Int32
        nodeId: ""
      - title: Label
        datatype: String
        path: Values.String
        nodeId: ""
publishingStatus:
  topic: velmora/status
  interval_s: 10
systemMapping:
  Korlan1: 1
  Korlan2: 2
  Korlan3: 3
discovery:
  enabled: true
  rootNodeId: ns=1;s=ServerInterfaces
  maxDepth: 3
  autoUpdate: true
YAML

export MQTT_BROKER="127.0.0.1:$mqtt_port" OPCUA_IP_ADDRESS=127.0.0.1 OPCUA_PORT="$sim_port"
# A private mount namespace keeps the fixed directories (/etc/tavix-gateway, ...) off the host: as root
# directly, otherwise inside an unprivileged user namespace whose root is the caller.
isolation=()
if [[ $(id -u) -eq 0 ]]; then
  isolation=(unshare -m --propagation private)
else
  isolation=(unshare --user --map-root-user --mount --propagation private)
fi
if "${isolation[@]}" sh "$here/tests/e2e/isolate.sh" "$scratch/probe" "$scratch/work" true 2>/dev/null; then
  cp "$scratch/bindings.yaml" "$scratch/state/seed/etc/tavix-gateway/velmora/velmora-bindings.yaml"
  "${isolation[@]}" "$here/tests/e2e/isolate.sh" "$scratch/state" "$scratch/work" \
    "$gateway" 2> "$scratch/gateway.log" &
else
  # Without namespaces the gateway (as root: as the user nobody, so /etc stays untouched) cannot create
  # /etc/tavix-gateway and keeps its files in its working directory.
  cp "$scratch/bindings.yaml" "$scratch/work/velmora-bindings.yaml"
  as_user=()
  if [[ $(id -u) -eq 0 ]]; then
    chmod 755 "$scratch" "$here/build-demo"
    chown -R nobody "$scratch/work"
    as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups --)
  fi
  (cd "$scratch/work" && exec "${as_user[@]}" "$gateway") 2> "$scratch/gateway.log" &
fi
gateway_pid=$!
pids+=($gateway_pid)

# What discovery found and wrote back, once the gateway has checked its nodes.
for _ in $(seq 1 300); do
  grep -q 'All configured NodeIDs are reachable\|level=fatal\|level=panic' "$scratch/gateway.log" 2>/dev/null && break
  kill -0 "$gateway_pid" 2>/dev/null || break
  sleep 0.2
done
if ! kill -0 "$gateway_pid" 2>/dev/null; then
  echo "The gateway ended during its start; its log:"; tail -n 30 "$scratch/gateway.log"; exit 1
fi
echo ">>> the gateway's discovery:"
grep -E '✓ (Discovered|Resolved|Bindings written|All configured)' "$scratch/gateway.log" | sed 's/^.*msg="\(.*\)"$/    \1/' || true
echo
echo "Gateway log: $scratch/gateway.log — live MQTT traffic follows (Ctrl-C stops the demo)"
echo
mosquitto_sub -h 127.0.0.1 -p "$mqtt_port" -v -t 'velmora/#' -t sbchangestatus &
pids+=($!)

# 4. A command after the first messages: the simulator accepts it (30) and the gateway logs the outcome.
(
  sleep 8
  echo ">>> sending command {\"Korlan1\":2} on sbchangestatus"
  mosquitto_pub -h 127.0.0.1 -p "$mqtt_port" -t sbchangestatus -m '{"Korlan1":2}'
  sleep 4
  echo ">>> the gateway says:"
  grep -E 'Controlsystem (accepted|rejected|did not respond)' "$scratch/gateway.log" | tail -n 1 || true
  echo ">>> the controller saw these writes:"
  grep SetApiData "$scratch/controller-writes.jsonl" | tail -n 6 || true
) &
pids+=($!)

wait "$gateway_pid" || { echo "The gateway ended with status $?; its log:"; tail -n 30 "$scratch/gateway.log"; }
