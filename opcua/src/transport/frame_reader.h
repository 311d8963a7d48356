// Splits the received byte stream into whole chunks. The header is checked
// as soon as its 8 bytes are in, so a hostile size never makes the reader
// wait for, or allocate, more than the negotiated chunk size.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "opcua/error.h"

namespace opcua {

class FrameReader {
 public:
  explicit FrameReader(uint32_t maxChunkSize) : maxChunkSize_(maxChunkSize) {}

  void setMaxChunkSize(uint32_t size) { maxChunkSize_ = size; }
  void append(std::span<const uint8_t> bytes);
  // The next whole chunk (header included), nothing while incomplete, or the
  // error of a malformed header (the stream is then unusable).
  Result<std::optional<std::vector<uint8_t>>> next();
  size_t buffered() const { return buffer_.size() - start_; }

 private:
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
  uint32_t maxChunkSize_;
};

}  // namespace opcua
