/*
 * Keeps the time, page and reference bounds of a walk by latching the first one that is passed:
 * from then on both checks return false, so callers need only stop and report overdrawn().
 */
#include "data/opcua/browse_budget.h"

namespace velmora {

BrowseBudget::BrowseBudget(BrowseLimits limits)
    : limits_(limits), deadline_(std::chrono::steady_clock::now() + limits.time) {}

// Returns false so that a check can record its reason and fail in one statement.
bool BrowseBudget::overdraw(const std::string& why) {
  if (!overdrawn_) overdrawn_ = Error(why);
  return false;
}

bool BrowseBudget::beforeRequest() {
  if (overdrawn_) return false;
  if (std::chrono::steady_clock::now() >= deadline_) {
    return overdraw("browsing took longer than " + std::to_string(limits_.time.count()) + " s");
  }
  return true;
}

bool BrowseBudget::afterPage(const std::string& nodeId, size_t pages, size_t walkReferences) {
  if (overdrawn_) return false;
  // Reaching the bound exactly is still allowed.
  if (pages > limits_.pagesPerNode) {
    return overdraw("node " + nodeId + " answered more than " + std::to_string(limits_.pagesPerNode) +
                    " pages of references");
  }
  if (walkReferences > limits_.referencesPerWalk) {
    return overdraw("more than " + std::to_string(limits_.referencesPerWalk) + " references in one walk");
  }
  return true;
}

}  // namespace velmora
