// Node IDs in the standard text notation, parsed and printed exactly.
#include <gtest/gtest.h>

#include "opcua/types.h"

namespace opcua {
namespace {

// The fields are set one by one, so the expected ID does not pass through the text parser under
// test.
NodeId opaque(uint16_t ns, std::vector<uint8_t> bytes) {
  NodeId n;
  n.namespaceIndex = ns;
  n.type = IdType::Opaque;
  n.opaque = std::move(bytes);
  return n;
}

// The text must be a valid GUID, because the parse result is dereferenced without a check. The
// case of its hex digits does not matter: the table below gives lower-case input and expects
// upper-case output.
NodeId guid(uint16_t ns, const char* text) {
  NodeId n;
  n.namespaceIndex = ns;
  n.type = IdType::Guid;
  n.guid = *Guid::parse(text);
  return n;
}

TEST(NodeIdText, ParsesAndPrintsTheStandardNotation) {
  struct Case {
    const char* text;
    NodeId id;
    const char* printed;  // the canonical form
  };
  // Namespace 0 is printed without a prefix, so "ns=0;i=2258" comes back as "i=2258". 4294967295
  // and 65535 are the largest values of the 32-bit identifier and the 16-bit namespace index. A
  // string identifier runs to the end of the text, so a ';' or "nsu=" inside it belongs to the
  // name. The opaque cases cover Base64 padding: four bytes end in "==", two in "=", three in
  // none.
  std::vector<Case> cases = {
      {"i=2258", NodeId(0, 2258), "i=2258"},
      {"ns=0;i=2258", NodeId(0, 2258), "i=2258"},
      {"ns=3;i=5", NodeId(3, 5), "ns=3;i=5"},
      {"i=4294967295", NodeId(0, 4294967295u), "i=4294967295"},
      {"ns=65535;i=0", NodeId(65535, 0), "ns=65535;i=0"},
      {"ns=3;s=\"example\".\"example\"", NodeId::fromString(3, "\"example\".\"example\""),
       "ns=3;s=\"example\".\"example\""},
      {"ns=2;s=a;b=c", NodeId::fromString(2, "a;b=c"), "ns=2;s=a;b=c"},
      {"ns=3;s=Pump_nsu=2", NodeId::fromString(3, "Pump_nsu=2"), "ns=3;s=Pump_nsu=2"},
      {"s=Läufer 1", NodeId::fromString(0, "Läufer 1"), "s=Läufer 1"},
      {"ns=2;g=72962b91-fa75-4ae6-8d28-b404dc7daf63", guid(2, "72962B91-FA75-4AE6-8D28-B404DC7DAF63"),
       "ns=2;g=72962B91-FA75-4AE6-8D28-B404DC7DAF63"},
      {"ns=1;b=AAEC/w==", opaque(1, {0x00, 0x01, 0x02, 0xFF}), "ns=1;b=AAEC/w=="},
      {"b=YWI=", opaque(0, {'a', 'b'}), "b=YWI="},
      {"ns=4;b=YWJj", opaque(4, {'a', 'b', 'c'}), "ns=4;b=YWJj"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    auto parsed = NodeId::parse(tc.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    EXPECT_EQ(*parsed, tc.id);
    EXPECT_EQ(parsed->toString(), tc.printed);
  }
}

TEST(NodeIdText, RejectsMalformedTextNamingIt) {
  // Several entries sit just past an accepted case: 4294967296 and 65536 are one above the largest
  // values, the GUID's last group has 11 digits instead of 12, and "YWI" lacks its "=". "nsu=" is
  // refused here although ExpandedNodeId accepts it.
  const char* cases[] = {
      "",          "2258",         "i=",         "i=-1",
      "i=+1",      "i=4294967296", "i=12a",      "ns=65536;i=1",
      "ns=-1;i=1", "ns=1",         "ns=x;i=1",   "ns=1;",
      "ns=1;x=5",  "s=",           "ns=2;g=123", "g=72962B91-FA75-4AE6-8D28-B404DC7DAF6",
      "b=!!!!",    "b=YWI",        "b=",         "nsu=urn:a;i=1",
      "ns=1;i=1;",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto parsed = NodeId::parse(text);
    ASSERT_FALSE(parsed.ok()) << parsed->toString();
    // The message has to quote the whole input, so for the empty text it must contain a bare pair
    // of quotes.
    EXPECT_NE(parsed.error().message().find(std::string("\"") + text + "\""), std::string::npos)
        << parsed.error().message();
  }
}

TEST(ExpandedNodeIdText, ParsesNamespaceUriAndServerIndex) {
  struct Case {
    const char* text;
    const char* uri;
    uint32_t server;
    NodeId id;
    const char* printed;
  };
  // With a namespace URI the index in the node ID stays 0. Server index 0 is not printed. Escapes
  // are normalised: "%3b" is printed as "%3B", and "%41" as a plain "A".
  std::vector<Case> cases = {
      {"nsu=urn:velmora:plc;s=Line1.Speed", "urn:velmora:plc", 0, NodeId::fromString(0, "Line1.Speed"),
       "nsu=urn:velmora:plc;s=Line1.Speed"},
      {"nsu=http://example.com/UA/;i=5", "http://example.com/UA/", 0, NodeId(0, 5), "nsu=http://example.com/UA/;i=5"},
      {"svr=2;nsu=urn:a;i=7", "urn:a", 2, NodeId(0, 7), "svr=2;nsu=urn:a;i=7"},
      // The URI ends at the first ';' and is percent-decoded; ';' and '%' are printed encoded.
      {"nsu=urn:a%3Bb;s=x", "urn:a;b", 0, NodeId::fromString(0, "x"), "nsu=urn:a%3Bb;s=x"},
      {"nsu=urn:plc%3b100%25;i=3", "urn:plc;100%", 0, NodeId(0, 3), "nsu=urn:plc%3B100%25;i=3"},
      {"nsu=urn:%41;i=1", "urn:A", 0, NodeId(0, 1), "nsu=urn:A;i=1"},
      {"nsu=urn:a;s=Pump_nsu=2", "urn:a", 0, NodeId::fromString(0, "Pump_nsu=2"), "nsu=urn:a;s=Pump_nsu=2"},
      // Only a text that starts with "nsu=" names a namespace URI.
      {"ns=3;s=Pump_nsu=2", "", 0, NodeId::fromString(3, "Pump_nsu=2"), "ns=3;s=Pump_nsu=2"},
      {"s=nsu=urn:a;i=1", "", 0, NodeId::fromString(0, "nsu=urn:a;i=1"), "s=nsu=urn:a;i=1"},
      {"ns=3;i=5", "", 0, NodeId(3, 5), "ns=3;i=5"},
      {"i=85", "", 0, NodeId(0, 85), "i=85"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    auto parsed = ExpandedNodeId::parse(tc.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    EXPECT_EQ(parsed->namespaceUri, tc.uri);
    EXPECT_EQ(parsed->serverIndex, tc.server);
    EXPECT_EQ(parsed->nodeId, tc.id);
    EXPECT_EQ(parsed->toString(), tc.printed);
  }
  // In "nsu=urn:a;b;s=x" the URI ends at "urn:a", and the rest, "b;s=x", is no identifier. "svr=1"
  // and "nsu=urn:a" stop before any identifier.
  for (const char* bad : {"nsu=;i=1", "nsu=urn:a", "nsu=urn:a;q=1", "nsu=urn:a;b;s=x", "nsu=urn:a%3;i=1",
                          "nsu=urn:a%zz;i=1", "nsu=%;i=1", "svr=x;i=1", "svr=1", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ExpandedNodeId::parse(bad).ok());
  }
}

}  // namespace
}  // namespace opcua
