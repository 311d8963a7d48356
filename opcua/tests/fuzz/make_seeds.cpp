// Writes the seed corpus of opcua_fuzz_decoders into the directory given as
// its argument: one small, valid input per decoder (see decode_entry.h).
#include <cstdio>
#include <fstream>
#include <string>

#include "fuzz/decode_entry.h"

namespace opcua::fuzz {
namespace {

// Builds sample messages in memory and writes each to its own file, with the Target value as the
// first byte and the encoded body after it, the layout decodeOne takes apart again. main passes
// the directory to writeSeeds, which encodes each sample and stores it through save or
// saveMessage. The directory has to exist, since ofstream creates files but no directories.
// Reordering Target changes which decoder an already written file reaches, so the seeds then have
// to be made again.
void save(const std::string& dir, const std::string& name, Target target, std::span<const uint8_t> body) {
  std::ofstream out(dir + "/" + name, std::ios::binary);
  out.put(static_cast<char>(target));
  out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
}

// Dereferences the encoding result unchecked, so the message must be one that can be encoded. The
// target is passed separately because it need not match the message type, as the service fault
// shows.
template <class T>
void saveMessage(const std::string& dir, const std::string& name, Target target, const T& message) {
  save(dir, name, target, *encodeMessage(message));
}

// A chunk with its 8-byte header: type, 'F', size.
std::vector<uint8_t> chunk(const char* type, const std::vector<uint8_t>& rest) {
  Encoder e;
  // Exactly three characters are copied, without the terminating zero of the string.
  e.writeRaw(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(type), 3));
  e.writeByte('F');
  // The size counts the header too: a body of 100 bytes gives 108.
  e.writeUInt32(static_cast<uint32_t>(8 + rest.size()));
  e.writeRaw(rest);
  return e.take();
}

// The three results take different paths through the DataValue decoder: a scalar with a source
// timestamp, a two-dimensional array, and a status without a value. writeSeeds picks the second by
// index, so the order matters.
ReadResponse readResponse() {
  ReadResponse r;
  DataValue a;
  a.hasValue = true;
  a.value = Variant::scalar(21.5);
  a.hasSourceTimestamp = true;
  a.sourceTimestamp = DateTime{133000000000000000};
  DataValue b;
  b.hasValue = true;
  std::vector<Variant> systems;
  for (int16_t i = 1; i <= 4; ++i) systems.push_back(Variant::scalar(i));
  // The dimensions must multiply to the number of elements, here 2 * 2 = 4.
  b.value = Variant::array(BuiltinType::Int16, systems, {2, 2});
  DataValue c;
  c.hasStatus = true;
  c.status = StatusCode{0x80340000};
  r.results = {a, b, c};
  return r;
}

BrowseResult browseResult() {
  BrowseResult r;
  r.continuationPoint = ByteString{{1, 2, 3, 4}, false};
  ReferenceDescription ref;
  ref.referenceTypeId = NodeId(0, 35);
  ref.nodeId = ExpandedNodeId{NodeId::fromString(2, "ApiFeeding"), "", 0};
  ref.browseName = QualifiedName{2, "ApiFeeding"};
  ref.displayName = LocalizedText{"en", "ApiFeeding"};
  ref.nodeClass = 1;
  ref.typeDefinition = ExpandedNodeId{NodeId(0, 61), "", 0};
  // The same reference twice makes the decoder loop over an array of more than one element.
  r.references = {ref, ref};
  return r;
}

void writeSeeds(const std::string& dir) {
  Encoder variant;
  variant.writeVariant(Variant::scalar(LocalizedText{"en", "Feeding"}));
  save(dir, "variant", kVariant, variant.bytes());

  Encoder dataValue;
  // Index 1 is the 2 by 2 array, the result with the most structure.
  dataValue.writeDataValue(readResponse().results[1]);
  save(dir, "data_value", kDataValue, dataValue.bytes());

  DiagnosticInfo inner;
  inner.additionalInfo = "inner";
  DiagnosticInfo outer;
  outer.symbolicId = 1;
  outer.locale = 2;
  outer.innerStatusCode = 0x80340000;
  // One nested level leads the decoder into its recursion, from which the fuzzer can build deeper
  // ones.
  outer.inner = std::make_shared<DiagnosticInfo>(inner);
  Encoder diag;
  diag.writeDiagnosticInfo(outer);
  save(dir, "diagnostic_info", kDiagnosticInfo, diag.bytes());

  Encoder expanded;
  // Sets both optional parts, the namespace URI and the server index, so that the flags and the
  // fields behind them are present in the seed.
  expanded.writeExpandedNodeId(ExpandedNodeId{NodeId::fromString(0, "x"), "urn:velmora", 1});
  save(dir, "expanded_node_id", kExpandedNodeId, expanded.bytes());

  saveMessage(dir, "read_response", kReadResponse, readResponse());
  ServiceFault fault;
  fault.responseHeader.serviceResult = StatusCode{0x80250000};
  // Goes to the Read decoder because an OPC UA server may answer any request with a ServiceFault,
  // so decodeResponse has to cope with this type in place of the expected one.
  saveMessage(dir, "service_fault", kReadResponse, fault);
  WriteResponse write;
  write.results = {StatusCode{0}, StatusCode{0x803B0000}};
  saveMessage(dir, "write_response", kWriteResponse, write);
  BrowseResponse browse;
  browse.results = {browseResult()};
  saveMessage(dir, "browse_response", kBrowseResponse, browse);
  BrowseNextResponse next;
  next.results = {browseResult()};
  saveMessage(dir, "browse_next_response", kBrowseNextResponse, next);

  // Shared by the GetEndpoints and CreateSession seeds, which both carry a list of endpoints.
  EndpointDescription ep;
  ep.endpointUrl = "opc.tcp://127.0.0.1:4840";
  ep.serverApplicationUri = "urn:sim";
  ep.securityMode = MessageSecurityMode::None;
  ep.securityPolicyUri = kSecurityPolicyNoneUri;
  ep.userIdentityTokens = {UserTokenPolicy{"anonymous", UserTokenType::Anonymous, "", "", ""}};
  GetEndpointsResponse endpoints;
  endpoints.endpoints = {ep};
  saveMessage(dir, "get_endpoints_response", kGetEndpointsResponse, endpoints);
  CreateSessionResponse created;
  created.sessionId = NodeId(1, 5);
  created.authenticationToken = NodeId::fromString(1, "token");
  created.revisedSessionTimeout = 1200000;
  created.serverEndpoints = {ep};
  saveMessage(dir, "create_session_response", kCreateSessionResponse, created);
  ActivateSessionResponse activated;
  activated.serverNonce = ByteString{{9, 9}, false};
  saveMessage(dir, "activate_session_response", kActivateSessionResponse, activated);

  OpenSecureChannelResponse opened;
  // Channel ID 5 and token ID 7 appear again in the chunk headers below and have to stay the same
  // there.
  opened.securityToken = ChannelSecurityToken{5, 7, DateTime{1}, 3600000};
  saveMessage(dir, "open_secure_channel_response", kOpenSecureChannelResponse, opened);

  Encoder transport;
  // decodeOne reads both bodies with one decoder, Acknowledge first, so they are written back to
  // back in that order.
  encodeBody(transport, AcknowledgeMessage{0, 65535, 65535, 1 << 24, 0});
  encodeBody(transport, ErrorMessage{0x80AE0000, "closed"});
  save(dir, "transport_bodies", kTransportBodies, transport.bytes());

  // The text has no length prefix: everything after the target byte is parsed. Its identifier
  // contains quotes and a dot, which have to survive parsing and printing.
  std::string text = "ns=3;s=\"example\".\"example\"";
  save(dir, "node_id_text", kNodeIdText,
       std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  std::string expandedText = "svr=1;nsu=urn:velmora;g=72962B91-FA75-4AE6-8D28-B404DC7DAF63";
  save(dir, "expanded_node_id_text", kExpandedNodeIdText,
       std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(expandedText.data()), expandedText.size()));

  // An Open response chunk, then a Read response on the opened channel.
  Encoder open;
  open.writeUInt32(5);  // secure channel ID
  open.writeString(kSecurityPolicyNoneUri);
  // A length of -1 encodes a null byte string, since policy None uses neither certificate nor
  // thumbprint.
  open.writeInt32(-1);  // sender certificate
  open.writeInt32(-1);  // receiver thumbprint
  open.writeUInt32(1);  // sequence number
  open.writeUInt32(1);  // request ID
  // This response carries the token that the second chunk refers to.
  open.writeRaw(*encodeMessage(opened));
  Encoder msg;
  msg.writeUInt32(5);  // secure channel ID
  // A MSG chunk names the token here, where the OPN chunk has the policy URI and the two
  // certificate fields.
  msg.writeUInt32(7);  // token ID
  // Continues the count from 1 in the Open chunk, as sequence numbers on a channel must rise by
  // one.
  msg.writeUInt32(2);  // sequence number
  msg.writeUInt32(2);  // request ID
  msg.writeRaw(*encodeMessage(readResponse()));
  // The Open chunk has to come first: chunks() installs its token through completeOpen, and the
  // message after it relies on token 7.
  auto stream = chunk("OPN", open.take());
  auto second = chunk("MSG", msg.take());
  stream.insert(stream.end(), second.begin(), second.end());
  save(dir, "chunks", kChunks, stream);
}

}  // namespace
}  // namespace opcua::fuzz

int main(int argc, char** argv) {
  // Exactly one argument is accepted; otherwise nothing is written and the exit code is 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  opcua::fuzz::writeSeeds(argv[1]);
  return 0;
}
