// A lean OPC UA to MQTT bridge, the yardstick for the gateway's load figures:
// one session, one Read of a group's nodes per interval, the value message as
// the gateway writes it ({"timestamp": ..., "<title>": <value>, ...}), one
// MQTT connection. Nothing else: no handshakes, no reconnection, no checks.
//
//   node bridge.js --endpoint opc.tcp://127.0.0.1:4840 --broker mqtt://127.0.0.1:1883 --groups groups.json
//
// groups.json: [{"topic": "...", "interval_s": 1, "endpoints": [{"title": "...", "nodeId": "..."}]}]
"use strict";
const fs = require("fs");
const mqtt = require("mqtt");
const { OPCUAClient, AttributeIds, MessageSecurityMode, SecurityPolicy } = require("node-opcua-client");

function parseArgs(argv) {
  const opts = {};
  for (let i = 0; i < argv.length; i += 2) opts[argv[i].replace(/^--/, "")] = argv[i + 1];
  for (const key of ["endpoint", "broker", "groups"]) {
    if (!opts[key]) throw new Error(`--${key} is missing`);
  }
  return opts;
}

// RFC 3339 in local time with whole seconds, as the gateway writes it.
function localRfc3339(date) {
  const pad = (n) => String(n).padStart(2, "0");
  const offset = -date.getTimezoneOffset();
  const sign = offset >= 0 ? "+" : "-";
  const abs = Math.abs(offset);
  const zone = offset === 0 ? "Z" : `${sign}${pad(Math.floor(abs / 60))}:${pad(abs % 60)}`;
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T` +
    `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}${zone}`;
}

function jsonValue(value) {
  if (typeof value === "bigint") return Number(value);
  if (Array.isArray(value) && value.length === 2 && typeof value[0] === "number") return value[0] * 2 ** 32 + value[1];
  if (value instanceof Date) return localRfc3339(value);
  if (Buffer.isBuffer(value)) return value.toString("base64");
  return value;
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const groups = JSON.parse(fs.readFileSync(opts.groups, "utf8"));
  const broker = mqtt.connect(opts.broker, { clean: true, reconnectPeriod: 1000 });
  await new Promise((resolve, reject) => { broker.once("connect", resolve); broker.once("error", reject); });

  const client = OPCUAClient.create({
    endpointMustExist: false,
    securityMode: MessageSecurityMode.None,
    securityPolicy: SecurityPolicy.None,
    connectionStrategy: { maxRetry: 0 },
  });
  await client.connect(opts.endpoint);
  const session = await client.createSession();

  for (const group of groups) {
    const nodesToRead = group.endpoints.map((e) => ({ nodeId: e.nodeId, attributeId: AttributeIds.Value }));
    let busy = false;
    setInterval(async () => {
      if (busy) return;
      busy = true;
      try {
        const results = await session.read(nodesToRead);
        const message = { timestamp: localRfc3339(new Date()) };
        group.endpoints.forEach((e, i) => {
          if (results[i].statusCode.isGood()) message[e.title] = jsonValue(results[i].value.value);
        });
        broker.publish(group.topic, JSON.stringify(message));
      } catch (e) {
        process.stderr.write(`bridge: ${group.topic}: ${e.message}\n`);
      } finally {
        busy = false;
      }
    }, group.interval_s * 1000);
  }
  process.stdout.write("READY\n");
  const stop = async () => {
    try { await session.close(); await client.disconnect(); } catch (e) { /* ending anyway */ }
    broker.end(true, () => process.exit(0));
  };
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
}

main().catch((e) => {
  process.stderr.write(`bridge: ${e.message}\n`);
  process.exit(1);
});
