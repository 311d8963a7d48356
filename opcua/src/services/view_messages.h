// Browse and BrowseNext. BrowseDescription, ReferenceDescription and
// BrowseResult are declared in opcua/services.h.
#pragma once

#include <cstdint>
#include <vector>

#include "opcua/services.h"
#include "services/headers.h"

namespace opcua {

// Left at its defaults, the null viewId selects the whole address space instead of a view.
struct ViewDescription {
  NodeId viewId;
  DateTime timestamp;
  uint32_t viewVersion = 0;
};

struct BrowseRequest {
  static constexpr uint32_t kBinaryEncodingId = 527;
  RequestHeader requestHeader;
  ViewDescription view;
  // 0 sets no limit on the client's side; the server may still split the result and return a
  // continuation point.
  uint32_t requestedMaxReferencesPerNode = 0;
  std::vector<BrowseDescription> nodesToBrowse;
};

struct BrowseResponse {
  static constexpr uint32_t kBinaryEncodingId = 530;
  ResponseHeader responseHeader;
  // One result for each entry of nodesToBrowse, in the same order, each with its own status.
  std::vector<BrowseResult> results;
  std::vector<DiagnosticInfo> diagnosticInfos;
};

struct BrowseNextRequest {
  static constexpr uint32_t kBinaryEncodingId = 533;
  RequestHeader requestHeader;
  // True frees the listed continuation points on the server without returning more references;
  // false fetches the next part.
  bool releaseContinuationPoints = false;
  // Taken from BrowseResult::continuationPoint of earlier answers in the same session.
  std::vector<ByteString> continuationPoints;
};

// The fields match BrowseResponse, but the separate type carries its own encoding ID. Results
// follow the order of the continuation points sent.
struct BrowseNextResponse {
  static constexpr uint32_t kBinaryEncodingId = 536;
  ResponseHeader responseHeader;
  std::vector<BrowseResult> results;
  std::vector<DiagnosticInfo> diagnosticInfos;
};

void encodeBody(Encoder& e, const ViewDescription& v);
void decodeBody(Decoder& d, ViewDescription& v);
void encodeBody(Encoder& e, const BrowseDescription& v);
void decodeBody(Decoder& d, BrowseDescription& v);
void encodeBody(Encoder& e, const ReferenceDescription& v);
void decodeBody(Decoder& d, ReferenceDescription& v);
void encodeBody(Encoder& e, const BrowseResult& v);
void decodeBody(Decoder& d, BrowseResult& v);
void encodeBody(Encoder& e, const BrowseRequest& v);
void decodeBody(Decoder& d, BrowseRequest& v);
void encodeBody(Encoder& e, const BrowseResponse& v);
void decodeBody(Decoder& d, BrowseResponse& v);
void encodeBody(Encoder& e, const BrowseNextRequest& v);
void decodeBody(Decoder& d, BrowseNextRequest& v);
void encodeBody(Encoder& e, const BrowseNextResponse& v);
void decodeBody(Decoder& d, BrowseNextResponse& v);

}  // namespace opcua
