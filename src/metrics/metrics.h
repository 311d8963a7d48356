// The gateway's counters and gauges, and the optional HTTP endpoint that
// serves them (Prometheus text at /metrics, a health probe at /healthz).
//
// The hooks below are what the rest of the gateway calls. They do nothing
// until StartMetrics has started the endpoint; then each is a few relaxed
// atomic operations, never a lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace velmora::metrics {

enum class PublishResult { Sent, Dropped, Failed };
enum class HandshakeKind { Status, Command };
enum class HandshakeOutcome { Accepted, Rejected, NoAnswer, Failed, NotSent };

using SteadyTime = std::chrono::steady_clock::time_point;

// Whether the endpoint runs (the hooks count).
bool enabled();

// The start of an OPC UA read, for countOpcuaRead (or of any span the hooks
// time); the epoch while metrics are off (no clock is read).
SteadyTime opcuaReadStarted();
// One read request ended: `good` when it came back and no value in it has a
// bad status.
void countOpcuaRead(SteadyTime started, bool good);
void countMqttPublish(PublishResult result);
void setOpcuaConnected(bool connected);
void setMqttConnected(bool connected);
void countOpcuaReconnect();
void countHandshake(HandshakeKind kind, HandshakeOutcome outcome);
void setValueGroups(size_t groups);
// How much later than its tick a periodic cycle started.
void observeCycleLag(std::chrono::nanoseconds lag);
// A value group's response was taken at `responded` (opcuaReadStarted()'s
// clock) and its message has now been handed to the broker connection.
void observePublishDelay(SteadyTime responded);
// While this thread's messages are held for one write (an MQTT batch), the
// delays it observes are taken when released, after that write.
void holdPublishDelays();
void releasePublishDelays();

// Starts the endpoint on `listen` (the metrics_listen setting: host:port).
// Empty: nothing happens. An invalid value or an address that cannot be
// bound is logged as an error and the gateway runs on without the endpoint.
// Call once, before the connections are opened.
void startMetrics(const std::string& listen);

}  // namespace velmora::metrics
