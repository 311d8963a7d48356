// The one entry point through which the fuzzer (fuzz_decoders.cpp) and the
// corpus replay test feed bytes to every decoder of the stack. The first
// byte picks the decoder; the rest is the hostile input. Nothing may crash,
// hang or allocate without bound; where a decode succeeds, encoding the
// result and decoding that again must reproduce the same bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "encoding/decoder.h"
#include "encoding/encoder.h"
#include "secure_channel/secure_channel.h"
#include "services/attribute_messages.h"
#include "services/endpoint_messages.h"
#include "services/message.h"
#include "services/secure_channel_messages.h"
#include "services/session_messages.h"
#include "services/transport_messages.h"
#include "services/view_messages.h"
#include "transport/frame_reader.h"

namespace opcua::fuzz {

enum Target : uint8_t {
  kVariant,
  kDataValue,
  kDiagnosticInfo,
  kExpandedNodeId,
  kReadResponse,
  kWriteResponse,
  kBrowseResponse,
  kBrowseNextResponse,
  kGetEndpointsResponse,
  kCreateSessionResponse,
  kActivateSessionResponse,
  kOpenSecureChannelResponse,
  kTransportBodies,
  kNodeIdText,
  kExpandedNodeIdText,
  kChunks,
  kTargetCount
};

// Decodes with `read`; on success re-encodes with `write` and checks that a
// second round gives the same bytes. Returns a fault description or "".
template <class T, class Read, class Write>
std::string roundTrip(std::span<const uint8_t> data, Read read, Write write) {
  DecodeLimits limits;
  limits.maxArrayLength = 4096;
  Decoder d(data, limits);
  T first = read(d);
  if (!d.ok()) return "";
  Encoder e1;
  write(e1, first);
  if (!e1.ok()) return "";  // values the wire holds but we refuse to send
  auto bytes1 = e1.take();
  Decoder d2(bytes1, limits);
  T second = read(d2);
  if (!d2.ok()) return "re-encoded value does not decode: " + d2.error().message();
  Encoder e2;
  write(e2, second);
  if (e2.take() != bytes1) return "encode(decode(x)) is not stable";
  return "";
}

template <class T>
std::string response(std::span<const uint8_t> data) {
  DecodeLimits limits;
  limits.maxArrayLength = 4096;
  auto r = decodeResponse<T>(data, limits);
  if (!r.ok()) {
    if (r.error().message().empty()) return "error without a message";
    return "";
  }
  auto bytes1 = encodeMessage(*r);
  if (!bytes1.ok()) return "";
  auto again = decodeResponse<T>(*bytes1, limits);
  if (!again.ok()) return "re-encoded response does not decode: " + again.error().message();
  auto bytes2 = encodeMessage(*again);
  if (!bytes2.ok() || *bytes2 != *bytes1) return "encode(decode(x)) is not stable";
  return "";
}

template <class T>
std::string textRoundTrip(std::span<const uint8_t> data) {
  std::string text(data.begin(), data.end());
  auto parsed = T::parse(text);
  if (!parsed.ok()) return "";
  auto printed = parsed->toString();
  auto again = T::parse(printed);
  if (!again.ok()) return "printed node ID \"" + printed + "\" does not parse: " + again.error().message();
  if (!(*again == *parsed)) return "node ID \"" + printed + "\" changes when parsed again";
  return "";
}

// Splits the stream into chunks and runs them through a channel of policy
// None, as the receiving thread does; an Open response installs its token.
inline std::string chunks(std::span<const uint8_t> data) {
  TransportLimits limits;
  limits.receiveChunkSize = 8192;
  limits.sendChunkSize = 8192;
  limits.receiveMaxMessageSize = 1 << 20;
  limits.receiveMaxChunkCount = 64;
  FrameReader reader(limits.receiveChunkSize);
  SecureChannel channel(makeNonePolicy(), MessageSecurityMode::None, limits);
  // Fed in two parts, as a socket might deliver it.
  size_t half = data.size() / 2;
  reader.append(data.subspan(0, half));
  reader.append(data.subspan(half));
  for (int i = 0; i < 256; ++i) {
    auto chunk = reader.next();
    if (!chunk.ok() || !chunk->has_value()) break;
    auto message = channel.receiveChunk(**chunk, [](uint32_t) { return true; });
    if (!message.ok()) break;
    if (!message->has_value()) continue;
    const ReceivedMessage& m = **message;
    if (m.type == MessageType::Open) {
      (void)channel.completeOpen(m.body, std::chrono::steady_clock::now());
    } else {
      (void)decodeResponse<ReadResponse>(m.body);
    }
  }
  return "";
}

inline std::string decodeOne(std::span<const uint8_t> input) {
  if (input.empty()) return "";
  std::span<const uint8_t> data = input.subspan(1);
  switch (input[0] % kTargetCount) {
    case kVariant:
      return roundTrip<Variant>(
          data, [](Decoder& d) { return d.readVariant(); }, [](Encoder& e, const Variant& v) { e.writeVariant(v); });
    case kDataValue:
      return roundTrip<DataValue>(
          data, [](Decoder& d) { return d.readDataValue(); },
          [](Encoder& e, const DataValue& v) { e.writeDataValue(v); });
    case kDiagnosticInfo:
      return roundTrip<DiagnosticInfo>(
          data, [](Decoder& d) { return d.readDiagnosticInfo(); },
          [](Encoder& e, const DiagnosticInfo& v) { e.writeDiagnosticInfo(v); });
    case kExpandedNodeId:
      return roundTrip<ExpandedNodeId>(
          data, [](Decoder& d) { return d.readExpandedNodeId(); },
          [](Encoder& e, const ExpandedNodeId& v) { e.writeExpandedNodeId(v); });
    case kReadResponse: return response<ReadResponse>(data);
    case kWriteResponse: return response<WriteResponse>(data);
    case kBrowseResponse: return response<BrowseResponse>(data);
    case kBrowseNextResponse: return response<BrowseNextResponse>(data);
    case kGetEndpointsResponse: return response<GetEndpointsResponse>(data);
    case kCreateSessionResponse: return response<CreateSessionResponse>(data);
    case kActivateSessionResponse: return response<ActivateSessionResponse>(data);
    case kOpenSecureChannelResponse: return response<OpenSecureChannelResponse>(data);
    case kTransportBodies: {
      Decoder d(data);
      AcknowledgeMessage ack;
      decodeBody(d, ack);
      ErrorMessage err;
      decodeBody(d, err);
      return "";
    }
    case kNodeIdText: return textRoundTrip<NodeId>(data);
    case kExpandedNodeIdText: return textRoundTrip<ExpandedNodeId>(data);
    case kChunks: return chunks(data);
  }
  return "";
}

}  // namespace opcua::fuzz
