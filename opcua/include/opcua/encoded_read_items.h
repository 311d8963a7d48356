// The items of a Read made again and again, kept in their wire form: only
// the request's header is encoded for each read, and a list takes about the
// bytes of its node IDs plus ten per item rather than a ReadValueId each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "opcua/error.h"
#include "opcua/services.h"

namespace opcua {

class EncodedReadItems {
 public:
  // Encodes `items` once; fails only for items that cannot go on the wire.
  static Result<EncodedReadItems> encode(const std::vector<ReadValueId>& items);

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The NodesToRead array as a Read request carries it: count, then the items.
  std::span<const uint8_t> bytes() const { return bytes_; }
  // The items without the count before them.
  std::span<const uint8_t> itemBytes() const { return bytes().subspan(sizeof(int32_t)); }
  // The items again (for a read that must be split, say).
  Result<std::vector<ReadValueId>> decode() const;

 private:
  EncodedReadItems(size_t count, std::vector<uint8_t> bytes) : count_(count), bytes_(std::move(bytes)) {}

  size_t count_ = 0;
  std::vector<uint8_t> bytes_;
};

}  // namespace opcua
