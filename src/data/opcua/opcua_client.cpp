/*
 * Wraps the stack's client with node ID parsing, counted reads and a keep-alive thread. Reads pass
 * through read(), which records the outcome, to readInParts(), which respects the server's limit
 * on nodes per request. The keep-alive thread reads from the client directly, so its reads are not
 * counted there. Without a client, reads return an error and no keep-alive starts.
 */
#include "data/opcua/opcua_client.h"

#include <algorithm>

#include "data/opcua/status_codes.h"
#include "metrics/metrics.h"
#include "utils/logger/log.h"

namespace velmora {

OpcuaClient::OpcuaClient(std::shared_ptr<opcua::Client> client) : client_(std::move(client)) {}

// Sets the flag under the mutex, so the loop cannot miss it between testing it and going to sleep,
// then waits for the thread, which uses this object. The last owner must not let go inside the
// onLost callback, since a thread cannot join itself.
OpcuaClient::~OpcuaClient() {
  {
    std::lock_guard lock(keepAliveMutex_);
    stopping_ = true;
  }
  keepAliveWake_.notify_all();
  if (keepAlive_.joinable()) keepAlive_.join();
}

// Accepts plain node IDs and ones that name their namespace by URI. The latter need a client,
// because the index is the URI's position in the server's namespace array: a URI found third gives
// index 2.
Result<opcua::NodeId> OpcuaClient::parseNodeId(const std::string& text) const {
  if (!byNamespaceUri(text)) {
    auto parsed = opcua::NodeId::parse(text);
    if (!parsed.ok()) return parsed.error();
    return std::move(*parsed);
  }
  auto expanded = opcua::ExpandedNodeId::parse(text);
  if (!expanded.ok()) return expanded.error();
  if (expanded->serverIndex != 0) return Error("node ID " + text + " names another server");
  if (!client_) return notConnectedError();
  const auto namespaces = client_->namespaceArray();
  const auto at = std::find(namespaces.begin(), namespaces.end(), expanded->namespaceUri);
  if (at == namespaces.end()) {
    return Error("namespace URI " + expanded->namespaceUri + " of node ID " + text +
                 " is not in the server's namespace array");
  }
  opcua::NodeId id = std::move(expanded->nodeId);
  id.namespaceIndex = static_cast<uint16_t>(at - namespaces.begin());
  return id;
}

// Only bad statuses count against a read; uncertain ones pass, and so does an empty result.
bool OpcuaClient::readGood(std::span<const opcua::DataValue> results) {
  return std::none_of(results.begin(), results.end(), [](const opcua::DataValue& v) { return v.status.isBad(); });
}

Result<std::vector<opcua::DataValue>> OpcuaClient::read(const std::vector<opcua::ReadValueId>& items,
                                                        opcua::TimestampsToReturn timestamps) {
  const metrics::SteadyTime started = metrics::opcuaReadStarted();
  auto results = readInParts(items, timestamps);
  metrics::countOpcuaRead(started, results.ok() && readGood(*results));
  return results;
}

Result<std::vector<opcua::DataValue>> OpcuaClient::readInParts(const std::vector<opcua::ReadValueId>& items,
                                                               opcua::TimestampsToReturn timestamps) {
  if (!client_) return notConnectedError();
  const size_t limit = client_->operationLimits().maxNodesPerRead;
  // A limit of 0 means the server sets none; it must also not reach the loop below, whose step it
  // is.
  if (limit == 0 || items.size() <= limit) {
    auto r = client_->read(items, timestamps);
    if (!r.ok()) return r.error();
    return std::move(*r);
  }
  // With 250 items and a limit of 100, the parts hold 100, 100 and 50, and the results keep the
  // order of the items. One failed part fails the whole read.
  std::vector<opcua::DataValue> all;
  all.reserve(items.size());
  for (size_t at = 0; at < items.size(); at += limit) {
    const auto end = items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), at + limit));
    std::vector<opcua::ReadValueId> part(items.begin() + static_cast<std::ptrdiff_t>(at), end);
    auto r = client_->read(part, timestamps);
    if (!r.ok()) return r.error();
    std::move(r->begin(), r->end(), std::back_inserter(all));
  }
  return all;
}

void OpcuaClient::startKeepAlive(std::chrono::milliseconds period, KeepAliveLost onLost) {
  // The thread stays joinable after its loop has ended, so keep-alive starts at most once per
  // object.
  if (!client_ || !onLost || keepAlive_.joinable()) return;
  keepAlive_ = std::thread([this, period, onLost = std::move(onLost)] { keepAliveLoop(period, onLost); });
}

Error OpcuaClient::keepAliveRead() {
  const std::vector<opcua::ReadValueId> currentTime = {{opcua::NodeId(0, 2258), opcua::AttributeId::Value, {}, {}}};
  auto r = client_->read(currentTime, opcua::TimestampsToReturn::Both);
  if (!r.ok()) return r.error();
  if (r->empty()) return Error("keep-alive read of i=2258 returned no result");
  // Stricter than readGood: an uncertain status also counts as a lost session.
  if (!(*r)[0].status.isGood()) return opcua::Error::fromStatus((*r)[0].status.code);
  return Error();
}

void OpcuaClient::keepAliveLoop(std::chrono::milliseconds period, const KeepAliveLost& onLost) {
  for (;;) {
    {
      std::unique_lock lock(keepAliveMutex_);
      // True only when stopping; a timeout returns false and leads to the next read, made after
      // the lock is released so that the destructor can set the flag meanwhile.
      if (keepAliveWake_.wait_for(lock, period, [this] { return stopping_; })) return;
    }
    // The first failed read is reported once and ends the thread.
    if (Error lost = keepAliveRead()) return onLost(lost);
  }
}

}  // namespace velmora
