/*
 * Gathers the reads started on one thread during a send burst, so that many small reads leave as
 * few requests. The gatherings are thread-local, which is why no lock guards them. A read joins
 * the gathering of its sender and timestamps, which goes out when the next read would overfill it,
 * when the sender's reads are flushed, or when the burst ends. The results come back as one list
 * and are cut up in the order the reads were added.
 */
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

// One per client and kind of timestamps with reads gathered in this
// thread's burst; sent gatherings are removed.
thread_local std::vector<Gathering> gatherings;

std::vector<Gathering>::iterator find(const GatheredReadSender* sender, TimestampsToReturn timestamps) {
  return std::find_if(gatherings.begin(), gatherings.end(),
                      [&](const Gathering& g) { return g.sender.get() == sender && g.timestamps == timestamps; });
}

// Takes the gathering out, then sends it: a read that a callback run at once
// starts begins a gathering of its own.
void sendGathered(std::vector<Gathering>::iterator at) {
  Gathering taken = std::move(*at);
  gatherings.erase(at);
  taken.sender->sendReads(std::move(taken.reads), taken.timestamps);
}

}  // namespace

void sendGatheredReads(const GatheredReadSender* sender) {
  for (;;) {
    // Searches afresh each round, because sending erases an element and callbacks may add others,
    // either of which invalidates iterators.
    auto at = std::find_if(gatherings.begin(), gatherings.end(),
                           [&](const Gathering& g) { return g.sender.get() == sender; });
    if (at == gatherings.end()) return;
    sendGathered(at);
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
  auto at = find(sender.get(), timestamps);
  // With mostNodes at 100 and 60 gathered, a read of 50 would make 110, so the 60 go first and the
  // 50 start anew.
  if (at != gatherings.end() &&
      (at->nodes + nodes > bounds.mostNodes || at->itemBytes + itemBytes > bounds.mostItemBytes)) {
    sendGathered(at);
    at = find(sender.get(), timestamps);
  }
  if (at == gatherings.end()) {
    gatherings.push_back(Gathering{sender, timestamps, {}, 0, 0});
    at = gatherings.end() - 1;
    const GatheredReadSender* key = sender.get();
    // The gathering may have been sent early, so the hook looks it up again; the raw pointer is
    // only compared, not dereferenced.
    atSendBurstEnd([key, timestamps] {
      if (auto found = find(key, timestamps); found != gatherings.end()) sendGathered(found);
    });
  }
  at->nodes += nodes;
  at->itemBytes += itemBytes;
  at->reads.push_back(std::move(read));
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
    // Reads of 2 and 3 items get results 0-1 and 2-4. The spans point into `results`, so they are
    // valid only during the callback.
    read.done(all.subspan(next, count));
    next += count;
  }
}

}  // namespace opcua
