#include "transport/frame_reader.h"

#include "transport/chunk_header.h"

namespace opcua {

void FrameReader::append(std::span<const uint8_t> bytes) {
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

Result<std::optional<std::vector<uint8_t>>> FrameReader::next() {
  std::span<const uint8_t> pending(buffer_.data() + start_, buffer_.size() - start_);
  if (pending.size() < kChunkHeaderSize) return std::optional<std::vector<uint8_t>>();
  auto header = parseChunkHeader(pending, maxChunkSize_);
  if (!header.ok()) return header.error();
  if (pending.size() < header->size) return std::optional<std::vector<uint8_t>>();
  std::vector<uint8_t> chunk(pending.begin(), pending.begin() + header->size);
  start_ += header->size;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > 65536) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  return std::optional<std::vector<uint8_t>>(std::move(chunk));
}

}  // namespace opcua
