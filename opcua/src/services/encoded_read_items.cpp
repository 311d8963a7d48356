/*
 * Encodes a list of read items once and keeps the bytes for reuse by later Read requests, with a
 * way back to the structures.
 */
#include "opcua/encoded_read_items.h"

#include "services/attribute_messages.h"
#include "services/field_codec.h"

namespace opcua {

Result<EncodedReadItems> EncodedReadItems::encode(const std::vector<ReadValueId>& items) {
  Encoder e;
  writeStructArray(e, items);
  if (!e.ok()) return e.error();
  std::vector<uint8_t> bytes = e.take();
  bytes.shrink_to_fit();  // kept for as long as the list is read
  return EncodedReadItems(items.size(), std::move(bytes));
}

// The stored bytes begin with the array length written by encode(), so they read back as an
// ordinary array. Bytes left over after the last item are an error.
Result<std::vector<ReadValueId>> EncodedReadItems::decode() const {
  Decoder d(bytes_);
  auto items = readStructArray<ReadValueId>(d, 16, "NodesToRead");
  d.expectEnd("read items");
  if (!d.ok()) return d.error();
  return items;
}

}  // namespace opcua
