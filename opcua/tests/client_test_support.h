// What the client's tests share: a configuration for the fake server, Read
// items and an answer that echoes them, and the outcome of an asynchronous
// read to wait for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "client_fake_server.h"
#include "opcua/client.h"
#include "services/attribute_messages.h"
#include "services/message.h"

namespace opcua::testing {

inline ClientConfig configFor(const FakeServer& server) {
  ClientConfig config;
  config.endpointUrl = server.url();
  config.requestTimeout = std::chrono::seconds(3);
  config.reconnectInterval = std::chrono::milliseconds(100);
  return config;
}

inline ReadValueId valueOf(uint32_t id) { return ReadValueId{NodeId(2, id), AttributeId::Value, {}, {}}; }

// A Read answer that gives each node its own numeric ID as a UInt32 value;
// nullopt for other requests and for the client's own reads (namespace 0).
inline std::optional<FakeReply> echoIds(uint32_t typeId, ByteView body, std::chrono::milliseconds delay = {}) {
  if (typeId != ReadRequest::kBinaryEncodingId) return std::nullopt;
  auto request = decodeMessage<ReadRequest>(body);
  if (!request.ok() || request->nodesToRead.empty() || request->nodesToRead[0].nodeId.namespaceIndex != 2) {
    return std::nullopt;
  }
  ReadResponse response;
  for (const auto& item : request->nodesToRead) {
    DataValue v;
    v.hasValue = true;
    v.value = Variant::scalar(item.nodeId.numeric);
    response.results.push_back(v);
  }
  return FakeReply::respond(*encodeMessage(response), delay);
}

inline std::shared_ptr<const EncodedReadItems> shared(const std::vector<ReadValueId>& items) {
  return std::make_shared<const EncodedReadItems>(EncodedReadItems::encode(items).value());
}

// The outcome of an asynchronous read, waited for by the test.
struct AsyncOutcome {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Result<std::vector<DataValue>>> result;
  std::thread::id thread;

  Client::ReadDone callback() {
    return [this](Result<std::span<const DataValue>> r) {
      std::lock_guard lock(mutex);
      if (r.ok()) {
        result = std::vector<DataValue>(r->begin(), r->end());
      } else {
        result = r.error();
      }
      thread = std::this_thread::get_id();
      done.notify_all();
    };
  }
  bool wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return done.wait_for(lock, timeout, [this] { return result.has_value(); });
  }
};

}  // namespace opcua::testing
