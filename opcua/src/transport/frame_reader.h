// Splits the received byte stream into whole chunks. The header is checked
// as soon as its 8 bytes are in, so a hostile size never makes the reader
// wait for, or allocate, more than the negotiated chunk size.
//
// The reader owns one buffer that the connection reads into directly
// (space() and commit()), and hands out each whole chunk as a view into it:
// one read may bring several chunks, and none is copied.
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
  // Room for at least `bytes` more bytes at the end of the buffer; the
  // caller writes into it and then calls commit() with how many it wrote.
  // Invalidates the views next() returned.
  std::span<uint8_t> space(size_t bytes);
  void commit(size_t bytes);
  // Copies `bytes` in (space() and commit() in one).
  void append(std::span<const uint8_t> bytes);
  // The next whole chunk (header included), nothing while incomplete, or the
  // error of a malformed header (the stream is then unusable). The view is
  // valid until the next space() or append().
  Result<std::optional<std::span<const uint8_t>>> next();
  size_t buffered() const { return end_ - start_; }

 private:
  std::vector<uint8_t> buffer_;  // [start_, end_) received and not yet taken
  size_t start_ = 0;
  size_t end_ = 0;
  uint32_t maxChunkSize_;
};

}  // namespace opcua
