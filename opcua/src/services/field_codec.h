// Small helpers shared by the message codecs.
#pragma once

#include <string>
#include <vector>

#include "encoding/decoder.h"
#include "encoding/encoder.h"
#include "opcua/types.h"

namespace opcua {

// Optional text fields of a structure: empty travels as the null string.
inline void writeOptionalString(Encoder& e, const std::string& s) {
  if (s.empty()) {
    e.writeNullString();
  } else {
    e.writeString(s);
  }
}

// Optional byte fields (nonces, certificates): empty travels as null.
inline void writeOptionalByteString(Encoder& e, const ByteString& b) {
  if (b.data.empty()) {
    e.writeInt32(-1);
  } else {
    e.writeByteString(std::span<const uint8_t>(b.data));
  }
}

inline void writeDiagnosticInfos(Encoder& e, const std::vector<DiagnosticInfo>& v) {
  e.writeArray(v, [](Encoder& enc, const DiagnosticInfo& x) { enc.writeDiagnosticInfo(x); });
}

inline std::vector<DiagnosticInfo> readDiagnosticInfos(Decoder& d) {
  return d.readArray<DiagnosticInfo>(1, "DiagnosticInfos", [](Decoder& dec) { return dec.readDiagnosticInfo(); });
}

inline void writeStatusCodes(Encoder& e, const std::vector<StatusCode>& v) {
  e.writeArray(v, [](Encoder& enc, StatusCode x) { enc.writeStatusCode(x); });
}

inline std::vector<StatusCode> readStatusCodes(Decoder& d) {
  return d.readArray<StatusCode>(4, "Results", [](Decoder& dec) { return dec.readStatusCode(); });
}

// An array of structures of type T, each through encodeBody/decodeBody.
template <class T>
void writeStructArray(Encoder& e, const std::vector<T>& v) {
  e.writeArray(v, [](Encoder& enc, const T& x) { encodeBody(enc, x); });
}

template <class T>
std::vector<T> readStructArray(Decoder& d, size_t minElementBytes, std::string_view what) {
  return d.readArray<T>(minElementBytes, what, [](Decoder& dec) {
    T x;
    decodeBody(dec, x);
    return x;
  });
}

}  // namespace opcua
