#include "opcua/send_burst.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "client/link.h"
#include "client/send_burst_hooks.h"

namespace opcua {
namespace {

struct BurstState {
  int depth = 0;
  std::vector<std::shared_ptr<Link>> holding;  // links with gathered chunks
  std::vector<std::function<void()>> atEnd;    // see atSendBurstEnd
};

thread_local BurstState burst;

}  // namespace

SendBurst::SendBurst() { ++burst.depth; }

SendBurst::~SendBurst() {
  if (burst.depth > 1) {
    --burst.depth;
    return;
  }
  // Still open while the deferred work runs, so that what it sends is held
  // with the rest; the work may defer more.
  while (!burst.atEnd.empty()) {
    std::vector<std::function<void()>> work = std::move(burst.atEnd);
    burst.atEnd.clear();
    for (auto& step : work) step();
  }
  --burst.depth;
  // Taken first: a callback run by a failed write may send again.
  std::vector<std::shared_ptr<Link>> links = std::move(burst.holding);
  burst.holding.clear();
  for (const auto& link : links) link->sendHeld();
}

bool sendBurstOpen() { return burst.depth > 0; }

void atSendBurstEnd(std::function<void()> work) { burst.atEnd.push_back(std::move(work)); }

bool Link::burstOpen() { return sendBurstOpen(); }

void Link::holdUntilBurstEnds() {
  auto& holding = burst.holding;
  if (std::none_of(holding.begin(), holding.end(), [this](const auto& l) { return l.get() == this; })) {
    holding.push_back(shared_from_this());
  }
}

}  // namespace opcua
