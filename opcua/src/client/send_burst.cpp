#include "opcua/send_burst.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "client/link.h"

namespace opcua {
namespace {

struct BurstState {
  int depth = 0;
  std::vector<std::shared_ptr<Link>> holding;  // links with gathered chunks
};

thread_local BurstState burst;

}  // namespace

SendBurst::SendBurst() { ++burst.depth; }

SendBurst::~SendBurst() {
  if (--burst.depth > 0) return;
  // Taken first: a callback run by a failed write may send again.
  std::vector<std::shared_ptr<Link>> links = std::move(burst.holding);
  burst.holding.clear();
  for (const auto& link : links) link->sendHeld();
}

bool Link::burstOpen() { return burst.depth > 0; }

void Link::holdUntilBurstEnds() {
  auto& holding = burst.holding;
  if (std::none_of(holding.begin(), holding.end(), [this](const auto& l) { return l.get() == this; })) {
    holding.push_back(shared_from_this());
  }
}

}  // namespace opcua
