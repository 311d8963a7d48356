#include "transport/frame_reader.h"

#include <cstring>

#include "transport/chunk_header.h"

namespace opcua {

std::span<uint8_t> FrameReader::space(size_t bytes) {
  if (start_ == end_) {
    start_ = 0;
    end_ = 0;
  }
  if (buffer_.size() - end_ < bytes) {
    // The bytes not yet taken move to the front; the buffer grows only when
    // they and the room asked for do not fit. What is pending is at most
    // one incomplete chunk, whose size next() has checked.
    if (start_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    if (buffer_.size() - end_ < bytes) buffer_.resize(end_ + bytes);
  }
  return std::span<uint8_t>(buffer_.data() + end_, buffer_.size() - end_);
}

void FrameReader::commit(size_t bytes) { end_ += std::min(bytes, buffer_.size() - end_); }

void FrameReader::append(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  auto room = space(bytes.size());
  std::memcpy(room.data(), bytes.data(), bytes.size());
  commit(bytes.size());
}

Result<std::optional<std::span<const uint8_t>>> FrameReader::next() {
  using Chunk = std::optional<std::span<const uint8_t>>;
  std::span<const uint8_t> pending(buffer_.data() + start_, end_ - start_);
  if (pending.size() < kChunkHeaderSize) return Chunk();
  auto header = parseChunkHeader(pending, maxChunkSize_);
  if (!header.ok()) return header.error();
  if (pending.size() < header->size) return Chunk();
  start_ += header->size;
  return Chunk(pending.first(header->size));
}

}  // namespace opcua
