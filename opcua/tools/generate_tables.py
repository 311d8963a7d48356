#!/usr/bin/env python3
"""Generates the OPC UA stack's tables from the standard's reference data.

status_table.cpp     every status code of StatusCode.csv (code, name,
                     description), sorted by code for binary search.
message_schemas.inc  the field lists of the service messages (and of every
                     structure they contain) from Opc.Ua.Types.bsd, for the
                     tests that check the codec's field order against it.
reference_checks.cpp static_asserts that the encoding IDs written in the
                     service message structs, the status constants of
                     opcua/status_codes.h and the AttributeId values of
                     opcua/services.h agree with NodeIds.csv, StatusCode.csv
                     and AttributeIds.csv, so a typo fails the build.
"""
import argparse
import csv
import os
import sys
import xml.etree.ElementTree as ET

# Message structs (C++ name == the standard's name) whose kBinaryEncodingId
# must be "<Name>_Encoding_DefaultBinary".
MESSAGE_TYPES = [
    "ServiceFault",
    "OpenSecureChannelRequest", "OpenSecureChannelResponse",
    "CloseSecureChannelRequest", "CloseSecureChannelResponse",
    "GetEndpointsRequest", "GetEndpointsResponse",
    "CreateSessionRequest", "CreateSessionResponse",
    "ActivateSessionRequest", "ActivateSessionResponse",
    "CloseSessionRequest", "CloseSessionResponse",
    "AnonymousIdentityToken", "UserNameIdentityToken",
    "ReadRequest", "ReadResponse",
    "WriteRequest", "WriteResponse",
    "BrowseRequest", "BrowseResponse",
    "BrowseNextRequest", "BrowseNextResponse",
]

SERVICE_HEADERS = [
    "services/message.h",
    "services/secure_channel_messages.h",
    "services/endpoint_messages.h",
    "services/session_messages.h",
    "services/attribute_messages.h",
    "services/view_messages.h",
]


def cpp_string(text):
    out = []
    for ch in text:
        if ch in '"\\':
            out.append("\\" + ch)
        elif ch == "\n":
            out.append("\\n")
        elif ord(ch) < 0x20 or ord(ch) > 0x7E:
            out.append("\\x%02x\"\"" % ord(ch) if ord(ch) < 0x80 else ch)
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def read_status_codes(path):
    codes = []
    with open(path, newline="", encoding="utf-8") as f:
        for row in csv.reader(f):
            if not row or not row[0].strip():
                continue
            if len(row) < 3:
                sys.exit("%s: malformed row %r" % (path, row))
            codes.append((int(row[1], 16), row[0].strip(), row[2].strip()))
    codes.sort()
    for a, b in zip(codes, codes[1:]):
        if a[0] == b[0]:
            sys.exit("%s: duplicate code 0x%08X (%s, %s)" % (path, a[0], a[1], b[1]))
    return codes


def read_node_ids(path):
    ids = {}
    with open(path, newline="", encoding="utf-8") as f:
        for row in csv.reader(f):
            if len(row) >= 2 and row[1].strip().isdigit():
                ids[row[0].strip()] = int(row[1])
    return ids


def read_schemas(path, roots):
    """Field lists of `roots` and of every structure they contain."""
    ns = {"opc": "http://opcfoundation.org/BinarySchema/"}
    tree = ET.parse(path).getroot()
    structs = {e.get("Name"): e for e in tree.findall("opc:StructuredType", ns)}
    enums = {e.get("Name"): int(e.get("LengthInBits")) for e in tree.findall("opc:EnumeratedType", ns)}
    rows, enum_rows, seen, todo = [], [], set(), list(roots)
    while todo:
        name = todo.pop(0)
        if name in seen:
            continue
        seen.add(name)
        if name not in structs:
            sys.exit("Opc.Ua.Types.bsd has no structure %s" % name)
        for f in structs[name].findall("opc:Field", ns):
            type_name = f.get("TypeName")
            rows.append((name, f.get("Name"), type_name, f.get("LengthField") or ""))
            prefix, _, local = type_name.partition(":")
            if prefix == "tns":
                if local in enums:
                    if local not in [e[0] for e in enum_rows]:
                        enum_rows.append((local, enums[local]))
                else:
                    todo.append(local)
    return rows, enum_rows


def write_if_changed(path, text):
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                os.utime(path)  # newer than its inputs, yet unchanged for what includes it
                return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reference", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)

    codes = read_status_codes(os.path.join(args.reference, "StatusCode.csv"))
    node_ids = read_node_ids(os.path.join(args.reference, "NodeIds.csv"))
    with open(os.path.join(args.reference, "AttributeIds.csv"), encoding="utf-8", newline="") as f:
        attribute_ids = {row[0]: int(row[1]) for row in csv.reader(f) if len(row) >= 2}

    lines = [
        "// Generated by opcua/tools/generate_tables.py from StatusCode.csv. Do not edit.",
        '#include "types/status_table.h"',
        "",
        "namespace opcua {",
        "",
        "const StatusEntry kStatusTable[] = {",
    ]
    for code, name, description in codes:
        lines.append("    {0x%08Xu, %s, %s}," % (code, cpp_string(name), cpp_string(description)))
    lines += [
        "};",
        "const size_t kStatusTableSize = sizeof(kStatusTable) / sizeof(kStatusTable[0]);",
        "",
        "}  // namespace opcua",
        "",
    ]
    write_if_changed(os.path.join(args.out, "status_table.cpp"), "\n".join(lines))

    rows, enum_rows = read_schemas(os.path.join(args.reference, "Opc.Ua.Types.bsd"), MESSAGE_TYPES)
    lines = ["// Generated by opcua/tools/generate_tables.py from Opc.Ua.Types.bsd. Do not edit.",
             "// Structure fields in wire order: {structure, field, type, length field}."]
    lines += ['SCHEMA_FIELD("%s", "%s", "%s", "%s")' % r for r in rows]
    lines += ["// Enumerations: {name, bits}."]
    lines += ['SCHEMA_ENUM("%s", %d)' % e for e in enum_rows]
    write_if_changed(os.path.join(args.out, "message_schemas.inc"), "\n".join(lines) + "\n")

    by_name = {name: code for code, name, _ in codes}
    status_header = os.path.join(os.path.dirname(__file__), "..", "include", "opcua", "status_codes.h")
    constants = []
    with open(status_header, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("inline constexpr uint32_t "):
                constants.append(line.split()[3])

    services_header = os.path.join(os.path.dirname(__file__), "..", "include", "opcua", "services.h")
    attributes = []
    with open(services_header, encoding="utf-8") as f:
        text = f.read()
    body = text.split("enum class AttributeId", 1)[1].split("};", 1)[0]
    for line in body.splitlines():
        line = line.strip().rstrip(",")
        if "=" in line:
            attributes.append(line.split("=")[0].strip())

    lines = [
        "// Generated by opcua/tools/generate_tables.py from NodeIds.csv, StatusCode.csv and",
        "// AttributeIds.csv. Do not edit.",
        '#include "opcua/services.h"',
        '#include "opcua/status_codes.h"',
    ]
    lines += ['#include "%s"' % h for h in SERVICE_HEADERS]
    lines += ["", "namespace opcua {", ""]
    for t in MESSAGE_TYPES:
        key = t + "_Encoding_DefaultBinary"
        if key not in node_ids:
            sys.exit("NodeIds.csv has no %s" % key)
        lines.append('static_assert(%s::kBinaryEncodingId == %d, "%s");' % (t, node_ids[key], key))
    for name in constants:
        if name not in by_name:
            sys.exit("StatusCode.csv has no %s (opcua/status_codes.h)" % name)
        lines.append('static_assert(status::%s == 0x%08Xu, "%s");' % (name, by_name[name], name))
    for name in attributes:
        if name not in attribute_ids:
            sys.exit("AttributeIds.csv has no %s (opcua/services.h)" % name)
        lines.append('static_assert(static_cast<uint32_t>(AttributeId::%s) == %d, "AttributeId %s");'
                     % (name, attribute_ids[name], name))
    lines += ["", "}  // namespace opcua", ""]
    write_if_changed(os.path.join(args.out, "reference_checks.cpp"), "\n".join(lines))


if __name__ == "__main__":
    main()
