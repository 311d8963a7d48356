// Read and Write. ReadValueId and WriteValue are declared in
// opcua/services.h.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "opcua/encoded_read_items.h"
#include "opcua/services.h"
#include "services/headers.h"

namespace opcua {

struct ReadRequest {
  static constexpr uint32_t kBinaryEncodingId = 631;
  RequestHeader requestHeader;
  double maxAge = 0;
  TimestampsToReturn timestampsToReturn = TimestampsToReturn::Both;
  std::vector<ReadValueId> nodesToRead;
};

// The same request over items encoded once, so that a list read again and
// again is neither copied nor encoded for every request. Encoded only.
struct EncodedItemsReadRequest {
  static constexpr uint32_t kBinaryEncodingId = ReadRequest::kBinaryEncodingId;
  RequestHeader requestHeader;
  double maxAge = 0;
  TimestampsToReturn timestampsToReturn = TimestampsToReturn::Both;
  // The items of one list after another, as one NodesToRead array (not
  // owned: the request is encoded while they live).
  std::vector<const EncodedReadItems*> nodesToRead;
};

struct ReadResponse {
  static constexpr uint32_t kBinaryEncodingId = 634;
  ResponseHeader responseHeader;
  std::vector<DataValue> results;
  std::vector<DiagnosticInfo> diagnosticInfos;
};

struct WriteRequest {
  static constexpr uint32_t kBinaryEncodingId = 673;
  RequestHeader requestHeader;
  std::vector<WriteValue> nodesToWrite;
};

struct WriteResponse {
  static constexpr uint32_t kBinaryEncodingId = 676;
  ResponseHeader responseHeader;
  std::vector<StatusCode> results;
  std::vector<DiagnosticInfo> diagnosticInfos;
};

void encodeBody(Encoder& e, const ReadValueId& v);
void decodeBody(Decoder& d, ReadValueId& v);
void encodeBody(Encoder& e, const WriteValue& v);
void decodeBody(Decoder& d, WriteValue& v);
void encodeBody(Encoder& e, const ReadRequest& v);
void encodeBody(Encoder& e, const EncodedItemsReadRequest& v);
void decodeBody(Decoder& d, ReadRequest& v);
void encodeBody(Encoder& e, const ReadResponse& v);
void decodeBody(Decoder& d, ReadResponse& v);
void encodeBody(Encoder& e, const WriteRequest& v);
void decodeBody(Decoder& d, WriteRequest& v);
void encodeBody(Encoder& e, const WriteResponse& v);
void decodeBody(Decoder& d, WriteResponse& v);

}  // namespace opcua
