#include "client/read_gathering.h"

#include <algorithm>
#include <utility>

#include "client/send_burst_hooks.h"

namespace opcua {
namespace {

struct Gathering {
  std::shared_ptr<GatheredReadSender> sender;
  TimestampsToReturn timestamps;
  std::vector<GatheredRead> reads;
  size_t nodes = 0;
  size_t itemBytes = 0;
};

// One per client and kind of timestamps with reads in this thread's burst.
thread_local std::vector<Gathering> gatherings;

Gathering* find(const GatheredReadSender* sender, TimestampsToReturn timestamps) {
  for (auto& gathering : gatherings) {
    if (gathering.sender.get() == sender && gathering.timestamps == timestamps) return &gathering;
  }
  return nullptr;
}

// Sends what is gathered for `sender` and `timestamps`; the gathering stays
// (empty) until the burst ends.
void sendGathered(const GatheredReadSender* sender, TimestampsToReturn timestamps) {
  Gathering* gathering = find(sender, timestamps);
  if (gathering == nullptr || gathering->reads.empty()) return;
  std::vector<GatheredRead> reads = std::move(gathering->reads);
  gathering->reads.clear();
  gathering->nodes = 0;
  gathering->itemBytes = 0;
  // Held by a copy: sending may answer a read at once, whose callback may
  // start another read on this thread.
  std::shared_ptr<GatheredReadSender> keep = gathering->sender;
  keep->sendReads(std::move(reads), timestamps);
}

}  // namespace

void sendGatheredReads(const GatheredReadSender* sender) {
  // By index: sending may add gatherings.
  for (size_t i = 0; i < gatherings.size(); ++i) {
    if (gatherings[i].sender.get() == sender) sendGathered(sender, gatherings[i].timestamps);
  }
}

void gatherRead(const std::shared_ptr<GatheredReadSender>& sender, TimestampsToReturn timestamps, ReadBounds bounds,
                GatheredRead read) {
  const size_t nodes = read.items->size();
  const size_t itemBytes = read.items->itemBytes().size();
  if (nodes >= bounds.mostNodes || itemBytes >= bounds.mostItemBytes) {
    std::vector<GatheredRead> alone;
    alone.push_back(std::move(read));
    return sender->sendReads(std::move(alone), timestamps);
  }
  Gathering* gathering = find(sender.get(), timestamps);
  if (gathering == nullptr) {
    gatherings.push_back(Gathering{sender, timestamps, {}, 0, 0});
    const GatheredReadSender* key = sender.get();
    atSendBurstEnd([key, timestamps] {
      // Taken out before it is sent: a read started by a callback that
      // sending runs at once begins a gathering of its own.
      auto at = std::find_if(gatherings.begin(), gatherings.end(),
                             [&](const Gathering& g) { return g.sender.get() == key && g.timestamps == timestamps; });
      if (at == gatherings.end()) return;
      Gathering taken = std::move(*at);
      gatherings.erase(at);
      if (!taken.reads.empty()) taken.sender->sendReads(std::move(taken.reads), timestamps);
    });
  } else if (gathering->nodes + nodes > bounds.mostNodes || gathering->itemBytes + itemBytes > bounds.mostItemBytes) {
    sendGathered(sender.get(), timestamps);
  }
  gathering = find(sender.get(), timestamps);  // sending may have added gatherings
  gathering->nodes += nodes;
  gathering->itemBytes += itemBytes;
  gathering->reads.push_back(std::move(read));
}

void answerGathered(std::vector<GatheredRead>& reads, Result<std::vector<DataValue>> results) {
  if (!results.ok()) {
    for (auto& read : reads) read.done(results.error());
    return;
  }
  const std::span<const DataValue> all(*results);
  size_t next = 0;
  for (auto& read : reads) {
    const size_t count = read.items->size();
    read.done(all.subspan(next, count));
    next += count;
  }
}

}  // namespace opcua
