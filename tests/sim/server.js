#!/usr/bin/env node
// Control-system simulator: a standalone OPC UA server (node-opcua) that stands in
// for the feeding controller in the gateway's tests and in the demo.
//
// Usage: node server.js [options]   (see --help, or README.md beside this file)
//
// Prints exactly one line "READY port=<port> endpoint=<url> cert=<der file>" on
// standard output once the server listens; everything else goes to standard error.
"use strict";

const fs = require("fs");
const net = require("net");
const os = require("os");
const path = require("path");
const util = require("util");

// node-opcua writes its notices with console.log; keep standard output for the ready line.
for (const name of ["log", "info", "warn", "debug"]) {
  console[name] = (...args) => process.stderr.write(util.format(...args) + "\n");
}

const {
  OPCUAServer,
  OPCUACertificateManager,
  DataType,
  Variant,
  VariantArrayType,
  StatusCodes,
  SecurityPolicy,
  MessageSecurityMode,
  AccessLevelFlag,
  LocalizedText,
  QualifiedName,
  NodeId,
  ExpandedNodeId,
  DataValue,
  NodeClass,
  BrowseResponse,
  BrowseNextResponse,
  BrowseResult,
  ReferenceDescription,
  coerceNodeId,
  ServiceFault,
} = require("node-opcua");

const HANDSHAKE_REQUEST = 10;
const DEFAULT_CONFIG = {
  systems: 3,
  answerDelayMs: 100,
  stateType: "Int16",
  status: { default: { answer: 30 }, bySystem: {} },
  command: { default: { answer: 30 }, bySystem: {}, byCommand: {} },
  removeNodes: [],
  endlessBrowse: [],
};

// ---------------------------------------------------------------------------
// Command line

function usage() {
  return `usage: node server.js [options]
  --port N                 TCP port on 127.0.0.1 (0 = choose a free one; default 0)
  --config FILE            JSON handshake configuration (re-read on SIGHUP)
  --write-log FILE         append one JSON line per write item seen (and per answer given)
  --log-requests           also log Read/Browse/BrowseNext requests into the write log
  --pki DIR                certificate store (default: a fresh temporary folder)
  --secure                 also offer Basic256Sha256 Sign and SignAndEncrypt
  --policy NAME            the policy --secure offers in place of Basic256Sha256:
                           Aes128_Sha256_RsaOaep or Aes256_Sha256_RsaPss
  --sign-only              with --secure: offer that policy with Sign only (no SignAndEncrypt)
  --no-none                do not offer the unsecured endpoint
  --user NAME --password P accept this user-name login (repeatable pairs)
  --no-anonymous           refuse anonymous sessions
  --reject-unknown-certs   refuse client certificates that are not in the trust store
  --token-lifetime MS      secure channel token lifetime (default node-opcua's)
  --max-nodes-per-read N   OperationLimits MaxNodesPerRead (default 1000)
  --max-nodes-per-write N  OperationLimits MaxNodesPerWrite (default 1000)
  --max-nodes-per-browse N OperationLimits MaxNodesPerBrowse (default 1000)
  --max-refs-per-node N    most references in one Browse/BrowseNext answer (default 1000)
  --big-folder N           children of BrowseTests.Big (default 1500)
  --exit-with-parent       end when the process that started the simulator ends
  --fail-namespace-read-after-activation N
                           fail (ServiceFault BadInternalError) the namespace-array read that
                           follows the N-th session activation of the server's life (repeatable)
`;
}

function parseArgs(argv) {
  const o = {
    port: 0,
    config: null,
    writeLog: null,
    logRequests: false,
    pki: null,
    secure: false,
    policy: "Basic256Sha256",
    signOnly: false,
    none: true,
    users: [],
    anonymous: true,
    rejectUnknownCerts: false,
    tokenLifetime: null,
    maxNodesPerRead: 1000,
    maxNodesPerWrite: 1000,
    maxNodesPerBrowse: 1000,
    maxRefsPerNode: 1000,
    bigFolder: 1500,
    exitWithParent: false,
    failNamespaceReadAfter: new Set(),
  };
  const num = (name, v) => {
    const n = Number(v);
    if (v === undefined || !Number.isInteger(n) || n < 0) throw new Error(`${name} needs a non-negative integer, got ${v}`);
    return n;
  };
  let pendingUser = null;
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    switch (a) {
      case "--port": o.port = num(a, next()); break;
      case "--config": o.config = next(); break;
      case "--write-log": o.writeLog = next(); break;
      case "--log-requests": o.logRequests = true; break;
      case "--pki": o.pki = next(); break;
      case "--secure": o.secure = true; break;
      case "--policy": o.policy = next(); break;
      case "--sign-only": o.signOnly = true; break;
      case "--no-none": o.none = false; break;
      case "--user": pendingUser = next(); break;
      case "--password":
        if (pendingUser === null) throw new Error("--password must follow --user");
        o.users.push({ user: pendingUser, password: next() });
        pendingUser = null;
        break;
      case "--no-anonymous": o.anonymous = false; break;
      case "--reject-unknown-certs": o.rejectUnknownCerts = true; break;
      case "--token-lifetime": o.tokenLifetime = num(a, next()); break;
      case "--max-nodes-per-read": o.maxNodesPerRead = num(a, next()); break;
      case "--max-nodes-per-write": o.maxNodesPerWrite = num(a, next()); break;
      case "--max-nodes-per-browse": o.maxNodesPerBrowse = num(a, next()); break;
      case "--max-refs-per-node": o.maxRefsPerNode = num(a, next()); break;
      case "--big-folder": o.bigFolder = num(a, next()); break;
      case "--exit-with-parent": o.exitWithParent = true; break;
      case "--fail-namespace-read-after-activation": {
        const n = num(a, next());
        if (n < 1) throw new Error(`${a} counts activations from 1`);
        o.failNamespaceReadAfter.add(n);
        break;
      }
      case "--help": case "-h": process.stdout.write(usage()); process.exit(0); break;
      default: throw new Error(`unknown option ${a}`);
    }
  }
  if (pendingUser !== null) throw new Error("--user needs a following --password");
  if (o.port > 65535) throw new Error(`--port out of range: ${o.port}`);
  if (!o.none && !o.secure) throw new Error("--no-none needs --secure: no endpoint would be left");
  const policies = ["Basic256Sha256", "Aes128_Sha256_RsaOaep", "Aes256_Sha256_RsaPss"];
  if (!policies.includes(o.policy)) throw new Error(`--policy must be one of ${policies.join(", ")}, got ${o.policy}`);
  return o;
}

// ---------------------------------------------------------------------------
// Handshake configuration

const ANSWERS = new Set([30, 40, "none"]);

function checkAnswerSet(where, set) {
  if (typeof set !== "object" || set === null || Array.isArray(set)) throw new Error(`${where}: expected an object`);
  if ("answer" in set && !ANSWERS.has(set.answer)) throw new Error(`${where}.answer: expected 30, 40 or "none", got ${JSON.stringify(set.answer)}`);
  if ("delayMs" in set && !(Number.isInteger(set.delayMs) && set.delayMs >= 0)) throw new Error(`${where}.delayMs: expected a non-negative integer`);
}

function loadConfig(file) {
  const cfg = JSON.parse(JSON.stringify(DEFAULT_CONFIG));
  if (!file) return cfg;
  let raw;
  try {
    raw = JSON.parse(fs.readFileSync(file, "utf8"));
  } catch (e) {
    throw new Error(`config ${file}: ${e.message}`);
  }
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) throw new Error(`config ${file}: expected a JSON object`);
  for (const key of Object.keys(raw)) {
    if (!(key in DEFAULT_CONFIG)) throw new Error(`config ${file}: unknown key "${key}"`);
  }
  if ("systems" in raw) {
    if (!(Number.isInteger(raw.systems) && raw.systems >= 0 && raw.systems <= 32767)) throw new Error(`config ${file}: systems must be an integer 0..32767`);
    cfg.systems = raw.systems;
  }
  if ("answerDelayMs" in raw) {
    if (!(Number.isInteger(raw.answerDelayMs) && raw.answerDelayMs >= 0)) throw new Error(`config ${file}: answerDelayMs must be a non-negative integer`);
    cfg.answerDelayMs = raw.answerDelayMs;
  }
  if ("stateType" in raw) {
    if (!(raw.stateType in DataType) || typeof DataType[raw.stateType] !== "number") throw new Error(`config ${file}: unknown stateType ${raw.stateType}`);
    cfg.stateType = raw.stateType;
  }
  if ("removeNodes" in raw) {
    if (!Array.isArray(raw.removeNodes) || !raw.removeNodes.every((id) => typeof id === "string")) {
      throw new Error(`config ${file}: removeNodes must be a list of node ID texts`);
    }
    cfg.removeNodes = raw.removeNodes;
  }
  if ("endlessBrowse" in raw) {
    if (!Array.isArray(raw.endlessBrowse) || !raw.endlessBrowse.every((id) => typeof id === "string")) {
      throw new Error(`config ${file}: endlessBrowse must be a list of node ID texts`);
    }
    cfg.endlessBrowse = raw.endlessBrowse;
  }
  for (const side of ["status", "command"]) {
    if (!(side in raw)) continue;
    const s = raw[side];
    if (typeof s !== "object" || s === null) throw new Error(`config ${file}: ${side} must be an object`);
    if ("default" in s) { checkAnswerSet(`${side}.default`, s.default); cfg[side].default = s.default; }
    for (const by of ["bySystem", "byCommand"]) {
      if (!(by in s)) continue;
      if (by === "byCommand" && side === "status") throw new Error(`config ${file}: status has no byCommand`);
      for (const [k, v] of Object.entries(s[by])) checkAnswerSet(`${side}.${by}.${k}`, v);
      cfg[side][by] = s[by];
    }
  }
  return cfg;
}

// What the controller answers: byCommand before bySystem before default.
function resolveAnswer(cfg, side, system, command) {
  const s = cfg[side];
  const pick = [];
  if (side === "command" && s.byCommand && String(command) in s.byCommand) pick.push(s.byCommand[String(command)]);
  if (s.bySystem && String(system) in s.bySystem) pick.push(s.bySystem[String(system)]);
  pick.push(s.default || {});
  const merged = Object.assign({}, ...pick.slice().reverse());
  return {
    answer: merged.answer === undefined ? 30 : merged.answer,
    state: merged.state === undefined ? system : merged.state,
    delayMs: merged.delayMs === undefined ? cfg.answerDelayMs : merged.delayMs,
  };
}

// ---------------------------------------------------------------------------
// Log of what clients did

class RequestLog {
  constructor(file) {
    this.fd = file ? fs.openSync(file, "a") : null;
  }
  add(entry) {
    if (this.fd === null) return;
    fs.writeSync(this.fd, JSON.stringify(entry) + "\n");
  }
}

function jsonValue(variant) {
  const v = variant.value;
  const conv = (x) => {
    if (x === null || x === undefined) return null;
    if (typeof x === "bigint") return x.toString();
    if (Buffer.isBuffer(x)) return x.toString("base64");
    if (x instanceof Date) return x.toISOString();
    if (ArrayBuffer.isView(x)) return Array.from(x, conv);
    if (Array.isArray(x)) return x.map(conv);
    if (typeof x === "object" && typeof x.toString === "function" && x.constructor && x.constructor.name !== "Object") return x.toString();
    return x;
  };
  return conv(v);
}

// ---------------------------------------------------------------------------
// Address space

const VALUES_NS_URI = "urn:velmora:sim:values";
// A namespace URI with the two characters the node ID text form percent-encodes.
const ODD_NS_URI = "urn:velmora:sim:odd;100%";
const APPLICATION_URI = "urn:velmora:control-system-sim";

function int64(big) {
  const u = BigInt.asUintN(64, big);
  return [Number(u >> 32n), Number(u & 0xffffffffn)];
}

// Served values: one scalar and one array of each built-in type.
function valueTable(addressSpace) {
  const rangeType = addressSpace.findDataType("Range");
  const range = (low, high) => addressSpace.constructExtensionObject(rangeType, { low, high });
  return [
    ["Boolean", DataType.Boolean, true, [true, false, true]],
    ["SByte", DataType.SByte, -100, [-128, 0, 127]],
    ["Byte", DataType.Byte, 200, [0, 128, 255]],
    ["Int16", DataType.Int16, -12345, [-32768, 0, 32767]],
    ["UInt16", DataType.UInt16, 54321, [0, 1, 65535]],
    ["Int32", DataType.Int32, -123456789, [-2147483648, 0, 2147483647]],
    ["UInt32", DataType.UInt32, 3000000000, [0, 1, 4294967295]],
    ["Int64", DataType.Int64, int64(-1234567890123456789n), [int64(-9223372036854775808n), int64(0n), int64(9223372036854775807n)]],
    ["UInt64", DataType.UInt64, int64(18446744073709551000n), [int64(0n), int64(1n), int64(18446744073709551615n)]],
    ["Float", DataType.Float, 0.1, [0.5, -1.25, 3.4028234663852886e38]],
    ["Double", DataType.Double, 12.345, [0.1, -2.5, 1e308]],
    ["String", DataType.String, "Grüße, Velmora", ["a", "", "€uro"]],
    ["DateTime", DataType.DateTime, new Date("2024-05-06T07:08:09.123Z"), [new Date("2000-01-01T00:00:00.000Z"), new Date("2024-05-06T07:08:09.123Z")]],
    ["Guid", DataType.Guid, "72962B91-FA75-4AE6-8D28-B404DC7DAF63", ["00000000-0000-0000-0000-000000000001", "72962B91-FA75-4AE6-8D28-B404DC7DAF63"]],
    ["ByteString", DataType.ByteString, Buffer.from([0x00, 0x01, 0xfe, 0xff]), [Buffer.from("abc"), Buffer.from([0xff])]],
    ["XmlElement", DataType.XmlElement, "<a>1</a>", ["<b/>", "<c>2</c>"]],
    ["NodeId", DataType.NodeId, coerceNodeId("ns=1;s=ServerInterfaces"), [coerceNodeId("i=2258"), coerceNodeId("ns=2;i=1234")]],
    ["ExpandedNodeId", DataType.ExpandedNodeId, new ExpandedNodeId(NodeId.NodeIdType.NUMERIC, 42, 2), [new ExpandedNodeId(NodeId.NodeIdType.STRING, "X", 1)]],
    ["StatusCode", DataType.StatusCode, StatusCodes.UncertainInitialValue, [StatusCodes.Good, StatusCodes.BadNodeIdUnknown]],
    ["QualifiedName", DataType.QualifiedName, new QualifiedName({ namespaceIndex: 1, name: "Velmora" }), [new QualifiedName({ namespaceIndex: 0, name: "Plain" }), new QualifiedName({ namespaceIndex: 2, name: "Other" })]],
    ["LocalizedText", DataType.LocalizedText, new LocalizedText({ locale: "en", text: "Feeding" }), [new LocalizedText({ locale: "de", text: "Fütterung" }), new LocalizedText({ text: "no locale" })]],
    ["ExtensionObject", DataType.ExtensionObject, range(1.5, 9.5), [range(0, 1), range(-1, 1)]],
    ["DataValue", DataType.DataValue, new DataValue({ value: { dataType: DataType.Int32, value: 7 }, statusCode: StatusCodes.Good }), [new DataValue({ value: { dataType: DataType.String, value: "in" } })]],
  ];
}

function addValues(addressSpace, parent, ns) {
  const folder = ns.addFolder(parent, { nodeId: "s=Values", browseName: "Values" });
  const rw = AccessLevelFlag.CurrentRead | AccessLevelFlag.CurrentWrite;
  const add = (name, dataType, variant, extra) =>
    ns.addVariable(Object.assign({
      organizedBy: folder,
      nodeId: `s=Values.${name}`,
      browseName: name,
      dataType,
      accessLevel: rw,
      userAccessLevel: rw,
      value: variant,
    }, extra || {}));
  const builtinTypeNode = (dt) => (dt === DataType.ExtensionObject ? "Range" : DataType[dt]);
  for (const [name, dt, scalar, array] of valueTable(addressSpace)) {
    add(name, builtinTypeNode(dt), new Variant({ dataType: dt, arrayType: VariantArrayType.Scalar, value: scalar }));
    add(`${name}Array`, builtinTypeNode(dt), new Variant({ dataType: dt, arrayType: VariantArrayType.Array, value: array }),
      { valueRank: 1, arrayDimensions: [array.length] });
  }
  add("Int32Matrix", "Int32", new Variant({ dataType: DataType.Int32, arrayType: VariantArrayType.Matrix, dimensions: [2, 3], value: new Int32Array([1, 2, 3, 4, 5, 6]) }),
    { valueRank: 2, arrayDimensions: [2, 3] });
  add("EmptyDoubleArray", "Double", new Variant({ dataType: DataType.Double, arrayType: VariantArrayType.Array, value: new Float64Array(0) }),
    { valueRank: 1, arrayDimensions: [0] });
  add("Null", "BaseDataType", new Variant({ dataType: DataType.Null }));
  const ro = AccessLevelFlag.CurrentRead;
  add("ReadOnly", "Int16", new Variant({ dataType: DataType.Int16, value: 7 }), { accessLevel: ro, userAccessLevel: ro });
  return folder;
}

class HandshakeSet {
  // side: "status" (GetApiData) or "command" (SetApiData)
  constructor(ctx, ns, parent, prefix, side) {
    this.ctx = ctx;
    this.side = side;
    this.request = 0;
    this.system = 0;
    this.command = 0;
    this.timers = new Set();
    const name = side === "status" ? "GetApiData" : "SetApiData";
    const id = `${prefix}.${name}`;
    const obj = ns.addObject({ componentOf: parent, nodeId: `s=${id}`, browseName: name });
    const rw = AccessLevelFlag.CurrentRead | AccessLevelFlag.CurrentWrite;
    const variable = (child, dataType, opts) => ns.addVariable(Object.assign({
      componentOf: obj, nodeId: `s=${id}.${child}`, browseName: child, dataType, accessLevel: rw, userAccessLevel: rw,
      minimumSamplingInterval: 100,
    }, opts));
    this.requestNode = variable("requestStatus", "UInt16", {
      value: {
        get: () => new Variant({ dataType: DataType.UInt16, value: this.request }),
        set: (v) => { this.request = v.value; if (v.value === HANDSHAKE_REQUEST) this.onRequest(); return StatusCodes.Good; },
      },
    });
    if (side === "status") {
      this.state = new Variant({ dataType: DataType[ctx.cfg.stateType], value: defaultOf(ctx.cfg.stateType) });
      this.stateNode = variable("state", ctx.cfg.stateType, {
        value: { get: () => this.state, set: (v) => { this.state = v; return StatusCodes.Good; } },
      });
    } else {
      variable("command", "Int16", {
        value: { get: () => new Variant({ dataType: DataType.Int16, value: this.command }), set: (v) => { this.command = v.value; return StatusCodes.Good; } },
      });
    }
    variable("system", "Int16", {
      value: { get: () => new Variant({ dataType: DataType.Int16, value: this.system }), set: (v) => { this.system = v.value; return StatusCodes.Good; } },
    });
    this.systemsNode = variable("systems", "Int16", {
      valueRank: 1,
      arrayDimensions: [ctx.cfg.systems],
      value: { get: () => new Variant({ dataType: DataType.Int16, arrayType: VariantArrayType.Array, value: systemNumbers(ctx.cfg.systems) }) },
    });
    ctx.handshakes.push(this);
  }

  onRequest() {
    const system = this.system;
    const command = this.command;
    const how = resolveAnswer(this.ctx.cfg, this.side, system, command);
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      if (how.answer === "none") return;
      if (this.side === "status" && how.answer === 30) {
        this.state = new Variant({ dataType: DataType[this.ctx.cfg.stateType], value: how.state });
      }
      this.request = how.answer;
      this.ctx.log.add({ service: "Answer", node: this.requestNode.nodeId.toString(), system, command: this.side === "command" ? command : undefined, value: how.answer });
    }, how.delayMs);
    this.timers.add(timer);
  }

  applyConfig(cfg) {
    this.systemsNode.arrayDimensions = [cfg.systems];
    if (this.stateNode && DataType[cfg.stateType] !== this.state.dataType) {
      process.stderr.write("stateType changes take effect after a restart\n");
    }
  }
}

function defaultOf(typeName) {
  return typeName === "String" ? "" : 0;
}

function systemNumbers(n) {
  const a = new Int16Array(n);
  for (let i = 0; i < n; i++) a[i] = i + 1;
  return a;
}

// Deletes the configured nodes from the address space, as a controller whose
// program was changed under a running client: reads of them then answer
// BadNodeIdUnknown. A removed node stays removed until the simulator restarts.
function removeNodes(addressSpace, ids) {
  for (const id of ids) {
    const node = addressSpace.findNode(id);
    if (!node) continue;
    addressSpace.deleteNode(node);
    process.stderr.write(`sim: removed node ${id}\n`);
  }
}

function addInterfaces(ctx, ns, objectsFolder) {
  const root = ns.addFolder(objectsFolder, { nodeId: "s=ServerInterfaces", browseName: "ServerInterfaces" });
  const apiFeeding = ns.addObject({ organizedBy: root, nodeId: "s=ApiFeeding", browseName: "ApiFeeding" });
  new HandshakeSet(ctx, ns, apiFeeding, "ApiFeeding", "status");
  new HandshakeSet(ctx, ns, apiFeeding, "ApiFeeding", "command");
  // Marker nodes: the controller's further lines, named with the word Tavix.
  const line1 = ns.addObject({ organizedBy: root, nodeId: "s=PlantTavix1", browseName: "PlantTavix1" });
  new HandshakeSet(ctx, ns, line1, "PlantTavix1", "status");
  new HandshakeSet(ctx, ns, line1, "PlantTavix1", "command");
  const line2 = ns.addObject({ organizedBy: root, nodeId: "s=TavixLine2", browseName: "TavixLine2" });
  new HandshakeSet(ctx, ns, line2, "TavixLine2", "command");
  return root;
}

function addBrowseTests(ns, objectsFolder, bigCount) {
  const top = ns.addFolder(objectsFolder, { nodeId: "s=BrowseTests", browseName: "BrowseTests" });
  const big = ns.addFolder(top, { nodeId: "s=BrowseTests.Big", browseName: "Big" });
  for (let i = 1; i <= bigCount; i++) {
    const name = `Item${String(i).padStart(4, "0")}`;
    ns.addObject({ organizedBy: big, nodeId: `s=BrowseTests.Big.${name}`, browseName: name });
  }
  // Organizes and HasComponent side by side.
  const mixed = ns.addObject({ organizedBy: top, nodeId: "s=BrowseTests.Mixed", browseName: "Mixed" });
  ns.addObject({ organizedBy: mixed, typeDefinition: "FolderType", nodeId: "s=BrowseTests.Mixed.FolderA", browseName: "FolderA" });
  ns.addObject({ organizedBy: mixed, typeDefinition: "FolderType", nodeId: "s=BrowseTests.Mixed.FolderB", browseName: "FolderB" });
  ns.addVariable({ componentOf: mixed, nodeId: "s=BrowseTests.Mixed.CompX", browseName: "CompX", dataType: "Int16", value: { dataType: DataType.Int16, value: 1 } });
  ns.addObject({ componentOf: mixed, nodeId: "s=BrowseTests.Mixed.CompY", browseName: "CompY" });
  // Only HasComponent, two levels deep.
  const comps = ns.addObject({ organizedBy: top, nodeId: "s=BrowseTests.ComponentsOnly", browseName: "ComponentsOnly" });
  for (const c of ["C1", "C2"]) {
    const o = ns.addObject({ componentOf: comps, nodeId: `s=BrowseTests.ComponentsOnly.${c}`, browseName: c });
    ns.addVariable({ componentOf: o, nodeId: `s=BrowseTests.ComponentsOnly.${c}.Value`, browseName: "Value", dataType: "Double", value: { dataType: DataType.Double, value: 1.5 } });
  }
  // Only HasProperty.
  const props = ns.addObject({ organizedBy: top, nodeId: "s=BrowseTests.PropertiesOnly", browseName: "PropertiesOnly" });
  for (const p of ["P1", "P2"]) {
    ns.addVariable({ propertyOf: props, nodeId: `s=BrowseTests.PropertiesOnly.${p}`, browseName: p, dataType: "String", value: { dataType: DataType.String, value: p } });
  }
  // One node reachable from two siblings.
  const shared = ns.addFolder(top, { nodeId: "s=BrowseTests.Shared", browseName: "Shared" });
  const left = ns.addFolder(shared, { nodeId: "s=BrowseTests.Shared.Left", browseName: "Left" });
  const right = ns.addFolder(shared, { nodeId: "s=BrowseTests.Shared.Right", browseName: "Right" });
  const common = ns.addFolder(left, { nodeId: "s=BrowseTests.Shared.Common", browseName: "Common" });
  right.addReference({ referenceType: "Organizes", nodeId: common.nodeId });
  ns.addFolder(common, { nodeId: "s=BrowseTests.Shared.Common.Leaf", browseName: "Leaf" });
  // A chain five levels deep: Level1 .. Level5.
  let parent = top;
  let id = "BrowseTests";
  for (let depth = 1; depth <= 5; depth++) {
    id += `.Level${depth}`;
    parent = ns.addFolder(parent, { nodeId: `s=${id}`, browseName: `Level${depth}` });
  }
  return top;
}

// ---------------------------------------------------------------------------
// Server

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Serve at most maxRefs references per Browse answer, also when the client
// leaves the choice to the server (0), as controllers with small buffers do.
function capReferencesPerNode(maxRefs) {
  if (maxRefs <= 0) return;
  const original = OPCUAServer.prototype._on_BrowseRequest;
  OPCUAServer.prototype._on_BrowseRequest = function (message, channel) {
    const r = message.request;
    if (!r.requestedMaxReferencesPerNode || r.requestedMaxReferencesPerNode > maxRefs) r.requestedMaxReferencesPerNode = maxRefs;
    return original.call(this, message, channel);
  };
}

// Browse answers without end for the node IDs in the configuration's
// endlessBrowse, as a broken or hostile server may send them: every Browse and
// BrowseNext answer carries a page of fresh references and a new continuation point.
function serveEndlessBrowse(ctx) {
  const PREFIX = "endless:";
  let served = 0;
  const page = () => {
    const references = [];
    for (let i = 0; i < (ctx.opts.maxRefsPerNode || 1000); i++) {
      served += 1;
      references.push(new ReferenceDescription({
        referenceTypeId: coerceNodeId("i=35"),
        isForward: true,
        nodeId: new ExpandedNodeId(NodeId.NodeIdType.STRING, `Endless.${served}`, 1),
        browseName: new QualifiedName({ namespaceIndex: 1, name: `Endless${served}` }),
        displayName: new LocalizedText({ text: `Endless${served}` }),
        nodeClass: NodeClass.Object,
        typeDefinition: coerceNodeId("i=61"),
      }));
    }
    return new BrowseResult({ statusCode: StatusCodes.Good, continuationPoint: Buffer.from(PREFIX + served), references });
  };
  const browse = OPCUAServer.prototype._on_BrowseRequest;
  OPCUAServer.prototype._on_BrowseRequest = function (message, channel) {
    const nodes = message.request.nodesToBrowse || [];
    if (nodes.length !== 1 || !ctx.cfg.endlessBrowse.includes(nodes[0].nodeId.toString())) {
      return browse.call(this, message, channel);
    }
    return this._apply_on_SessionObject(BrowseResponse, message, channel, (session, sendResponse) =>
      sendResponse(new BrowseResponse({ results: [page()] })));
  };
  const browseNext = OPCUAServer.prototype._on_BrowseNextRequest;
  OPCUAServer.prototype._on_BrowseNextRequest = function (message, channel) {
    const points = message.request.continuationPoints || [];
    if (points.length === 0 || !points.every((p) => p && p.toString().startsWith(PREFIX))) {
      return browseNext.call(this, message, channel);
    }
    const release = message.request.releaseContinuationPoints;
    return this._apply_on_SessionObject(BrowseNextResponse, message, channel, (session, sendResponse) =>
      sendResponse(new BrowseNextResponse({
        results: points.map(() => (release ? new BrowseResult({ statusCode: StatusCodes.Good }) : page())),
      })));
  };
}

function logRequests(ctx) {
  const wrap = (method, entry) => {
    const original = OPCUAServer.prototype[method];
    OPCUAServer.prototype[method] = function (message, channel) {
      try {
        const e = entry(message.request);
        if (e) ctx.log.add(e);
      } catch (err) {
        process.stderr.write(`request log: ${err.message}\n`);
      }
      return original.call(this, message, channel);
    };
  };
  wrap("_on_WriteRequest", (r) => {
    for (const w of r.nodesToWrite || []) {
      const v = w.value && w.value.value;
      ctx.log.add({
        service: "Write",
        node: w.nodeId.toString(),
        attribute: w.attributeId,
        type: v ? DataType[v.dataType] : null,
        value: v ? jsonValue(v) : null,
      });
    }
    return null;
  });
  if (!ctx.opts.logRequests) return;
  wrap("_on_ReadRequest", (r) => ({ service: "Read", count: (r.nodesToRead || []).length, nodes: (r.nodesToRead || []).map((n) => n.nodeId.toString()) }));
  wrap("_on_BrowseRequest", (r) => ({ service: "Browse", count: (r.nodesToBrowse || []).length, nodes: (r.nodesToBrowse || []).map((n) => n.nodeId.toString()) }));
  wrap("_on_BrowseNextRequest", (r) => ({ service: "BrowseNext", count: (r.continuationPoints || []).length }));
}

// Like standard-strict servers, refuse an identity token whose policyId names
// none of the endpoint's user-token policies. node-opcua alone would take a
// null or empty policyId for the first policy of the token's type.
function refuseUnknownTokenPolicies(server) {
  const check = server.isValidUserIdentityToken.bind(server);
  server.isValidUserIdentityToken = (channel, session, token, signature, endpoint, callback) => {
    const policies = endpoint.userIdentityTokens || [];
    if (!policies.some((p) => p.policyId && p.policyId === token.policyId)) {
      process.stderr.write(`sim: identity token refused: policyId ${JSON.stringify(token.policyId)} is none of ` +
        `${JSON.stringify(policies.map((p) => p.policyId))}\n`);
      return callback(null, StatusCodes.BadIdentityTokenInvalid);
    }
    return check(channel, session, token, signature, endpoint, callback);
  };
}

// Sessions as the server sees them: one log entry when a session is created,
// activated (also again, on a new connection) and closed, so tests can tell
// how many sessions a client holds at any time.
function logSessions(ctx, server) {
  let activations = 0;
  server.on("create_session", (session) => {
    ctx.log.add({ service: "Session", event: "created", session: session.nodeId.toString() });
    session.on("session_closed", (s, deleteSubscriptions, reason) => {
      ctx.log.add({ service: "Session", event: "closed", session: s.nodeId.toString(), reason: String(reason) });
    });
  });
  server.on("session_activated", (session) => {
    activations += 1;
    const channel = session.channel || {};
    const token = session.userIdentityToken || {};
    ctx.log.add({ service: "Session", event: "activated", session: session.nodeId.toString(), activation: activations,
      securityPolicy: String(channel.securityPolicy || ""), securityMode: MessageSecurityMode[channel.securityMode] || "",
      userName: token.userName || "", sessionName: session.sessionName || "",
      clientUri: (session.clientDescription && session.clientDescription.applicationUri) || "" });
    if (ctx.opts.failNamespaceReadAfter.has(activations)) session.velmoraFailNamespaceRead = true;
  });
}

// A server in trouble right after a session's activation: the next read of
// the namespace array (i=2255) on that session gets a ServiceFault.
function failNamespaceReads(ctx) {
  if (ctx.opts.failNamespaceReadAfter.size === 0) return;
  const original = OPCUAServer.prototype._on_ReadRequest;
  OPCUAServer.prototype._on_ReadRequest = function (message, channel) {
    const session = message.session;
    const nodes = message.request.nodesToRead || [];
    if (session && session.velmoraFailNamespaceRead && nodes.some((n) => n.nodeId.namespace === 0 && n.nodeId.value === 2255)) {
      session.velmoraFailNamespaceRead = false;
      ctx.log.add({ service: "Session", event: "namespace read failed", session: session.nodeId.toString() });
      const fault = new ServiceFault({ responseHeader: { serviceResult: StatusCodes.BadInternalError } });
      return channel.send_response("MSG", fault, message);
    }
    return original.call(this, message, channel);
  };
}

async function main() {
  const parentAtStart = process.ppid;
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`sim: ${e.message}\n${usage()}`);
    process.exit(2);
  }
  const ctx = { opts, cfg: loadConfig(opts.config), log: new RequestLog(opts.writeLog), handshakes: [] };

  const port = opts.port || (await freePort());
  const pki = opts.pki || fs.mkdtempSync(path.join(os.tmpdir(), "velmora-sim-pki-"));
  fs.mkdirSync(pki, { recursive: true });

  const serverCertificateManager = new OPCUACertificateManager({
    rootFolder: path.join(pki, "server"),
    automaticallyAcceptUnknownCertificate: !opts.rejectUnknownCerts,
  });
  const userCertificateManager = new OPCUACertificateManager({
    rootFolder: path.join(pki, "user"),
    automaticallyAcceptUnknownCertificate: !opts.rejectUnknownCerts,
  });

  // A certificate that names the loopback addresses the clients dial.
  await serverCertificateManager.initialize();
  const certPem = path.join(serverCertificateManager.rootDir, "own", "certs", "certificate.pem");
  if (!fs.existsSync(certPem)) {
    await serverCertificateManager.createSelfSignedCertificate({
      applicationUri: APPLICATION_URI,
      dns: ["localhost", os.hostname()],
      ip: ["127.0.0.1"],
      subject: "/CN=Velmora control-system simulator/O=Velmora tests",
      startDate: new Date(Date.now() - 24 * 3600 * 1000),
      validity: 3650,
      outputFile: certPem,
    });
  }

  const securityPolicies = [];
  const securityModes = [];
  if (opts.none) { securityPolicies.push(SecurityPolicy.None); securityModes.push(MessageSecurityMode.None); }
  if (opts.secure) {
    securityPolicies.push(SecurityPolicy[opts.policy]);
    securityModes.push(MessageSecurityMode.Sign);
    if (!opts.signOnly) securityModes.push(MessageSecurityMode.SignAndEncrypt);
  }

  capReferencesPerNode(opts.maxRefsPerNode);
  serveEndlessBrowse(ctx);
  logRequests(ctx);
  failNamespaceReads(ctx);

  const server = new OPCUAServer({
    port,
    host: "127.0.0.1",
    hostname: "127.0.0.1",
    alternateHostname: ["localhost"],
    resourcePath: "",
    serverCertificateManager,
    userCertificateManager,
    securityPolicies,
    securityModes,
    allowAnonymous: opts.anonymous,
    defaultSecureTokenLifetime: opts.tokenLifetime || undefined,
    serverInfo: { applicationUri: APPLICATION_URI, productUri: "urn:velmora:sim", applicationName: { text: "Velmora control-system simulator" } },
    buildInfo: { productName: "Velmora control-system simulator", manufacturerName: "Velmora tests", softwareVersion: "1.0" },
    userManager: { isValidUser: (user, password) => opts.users.some((u) => u.user === user && u.password === password) },
    serverCapabilities: {
      maxBrowseContinuationPoints: 10,
      operationLimits: {
        maxNodesPerRead: opts.maxNodesPerRead,
        maxNodesPerWrite: opts.maxNodesPerWrite,
        maxNodesPerBrowse: opts.maxNodesPerBrowse,
      },
    },
  });

  refuseUnknownTokenPolicies(server);
  logSessions(ctx, server);
  await server.initialize();
  const addressSpace = server.engine.addressSpace;
  const ns = addressSpace.getOwnNamespace();
  const valuesNs = addressSpace.registerNamespace(VALUES_NS_URI);
  const oddNs = addressSpace.registerNamespace(ODD_NS_URI);
  const objects = addressSpace.rootFolder.objects;
  oddNs.addVariable({ organizedBy: objects, nodeId: "s=Pump_nsu=2", browseName: "Pump_nsu=2", dataType: "Int16",
    value: { dataType: DataType.Int16, value: 7 } });
  const root = addInterfaces(ctx, ns, objects);
  addValues(addressSpace, root, valuesNs);
  addBrowseTests(ns, objects, opts.bigFolder);
  removeNodes(addressSpace, ctx.cfg.removeNodes);

  await server.start();

  const certFile = path.join(pki, "server_cert.der");
  fs.writeFileSync(certFile, server.getCertificate());

  process.on("SIGHUP", () => {
    try {
      ctx.cfg = loadConfig(opts.config);
      for (const h of ctx.handshakes) h.applyConfig(ctx.cfg);
      removeNodes(addressSpace, ctx.cfg.removeNodes);
      process.stderr.write("sim: configuration re-read\n");
    } catch (e) {
      process.stderr.write(`sim: configuration kept: ${e.message}\n`);
    }
  });
  let stopping = false;
  const stop = async () => {
    if (stopping) return;
    stopping = true;
    for (const h of ctx.handshakes) for (const t of h.timers) clearTimeout(t);
    try { await server.shutdown(0); } catch (e) { process.stderr.write(`sim: shutdown: ${e.message}\n`); }
    process.exit(0);
  };
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
  if (opts.exitWithParent) {
    // A test that crashed leaves no simulator behind.
    setInterval(() => { if (process.ppid !== parentAtStart) stop(); }, 1000).unref();
  }

  const endpoint = `opc.tcp://127.0.0.1:${port}`;
  process.stderr.write(`sim: listening on ${endpoint} (${securityPolicies.map((p) => p.split("#")[1]).join(", ")}; ${securityModes.map((m) => MessageSecurityMode[m]).join(", ")}); pki ${pki}\n`);
  process.stdout.write(`READY port=${port} endpoint=${endpoint} cert=${certFile}\n`);
}

main().catch((e) => {
  process.stderr.write(`sim: ${e && e.stack ? e.stack : e}\n`);
  process.exit(1);
});
