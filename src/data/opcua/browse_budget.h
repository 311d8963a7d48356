// What walks through the address space may spend. A broken or hostile server
// can answer Browse with pages of references that never end; a walk stops
// with an error once it passes one of these bounds. Several walks can share
// one budget (discovery shares one over all of its walks), so its time bound
// covers them together.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "utils/error.h"

namespace velmora {

struct BrowseLimits {
  size_t referencesPerWalk = 100'000;  // references taken in by one walk (one BrowseNode call)
  size_t pagesPerNode = 1'000;         // Browse and BrowseNext answers for one node and reference type
  std::chrono::seconds time{300};      // for all walks on the budget together, from its creation
};

class BrowseBudget {
 public:
  explicit BrowseBudget(BrowseLimits limits = {});

  // The first bound that was passed, as an error; no error while all hold.
  const Error& overdrawn() const { return overdrawn_; }

  // Before every request of a walk: false once the time is up (or a bound
  // was passed before).
  bool beforeRequest();
  // After every answer for `nodeId`: `pages` answers so far for that node,
  // `walkReferences` references so far in the walk. False once a bound is passed.
  bool afterPage(const std::string& nodeId, size_t pages, size_t walkReferences);

 private:
  bool overdraw(const std::string& why);

  BrowseLimits limits_;
  std::chrono::steady_clock::time_point deadline_;
  Error overdrawn_;
};

}  // namespace velmora
