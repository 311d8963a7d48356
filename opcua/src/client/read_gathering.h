// Reads started on one thread while a SendBurst is open there, gathered per
// client into as few Read requests as the bounds allow: the items of each
// read follow those of the one before, and each read is answered with its
// own share of the results (or with the request's error).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "opcua/encoded_read_items.h"
#include "opcua/error.h"
#include "opcua/types.h"

namespace opcua {

struct GatheredRead {
  std::shared_ptr<const EncodedReadItems> items;                 // never null
  std::function<void(Result<std::span<const DataValue>>)> done;  // see Client::readAsync
};

// Sends one Read request over the items of `reads`, one list after another.
class GatheredReadSender {
 public:
  virtual ~GatheredReadSender() = default;
  virtual void sendReads(std::vector<GatheredRead> reads, TimestampsToReturn timestamps) = 0;
};

struct ReadBounds {
  size_t mostNodes = 0;
  size_t mostItemBytes = 0;
};

// Adds `read` to what this thread gathers for `sender` and `timestamps`
// until its burst ends. Gathered reads that `read` would take past `bounds`
// are sent first; a read past them alone is sent at once, alone.
// Only while a SendBurst is open on this thread.
void gatherRead(const std::shared_ptr<GatheredReadSender>& sender, TimestampsToReturn timestamps, ReadBounds bounds,
                GatheredRead read);

// Sends at once what this thread has gathered for `sender` (any timestamps).
void sendGatheredReads(const GatheredReadSender* sender);

// Answers each of `reads` with its share of `results` (which must hold their
// items' results, in order), or with the error.
void answerGathered(std::vector<GatheredRead>& reads, Result<std::vector<DataValue>> results);

}  // namespace opcua
