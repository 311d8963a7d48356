// The hooks, and StartMetrics with the HTTP endpoint: prometheus-cpp's
// Exposer (civetweb underneath) serves /metrics; /healthz is answered by
// civetweb's begin_request callback before the Exposer's handlers run.
#include "metrics/metrics.h"

#include <CivetServer.h>
#include <civetweb.h>
#include <prometheus/exposer.h>

#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "metrics/collector.h"
#include "metrics/health.h"
#include "metrics/instruments.h"
#include "metrics/listen_address.h"
#include "utils/clip_text.h"
#include "utils/logger/log.h"

namespace velmora::metrics {
namespace {

// Set once by StartMetrics when the endpoint runs; never cleared (the
// endpoint serves until the process ends).
std::atomic<Instruments*> gInstruments{nullptr};

Instruments* active() { return gInstruments.load(std::memory_order_acquire); }

constexpr auto kRelaxed = std::memory_order_relaxed;

// civetweb's error lines while the listener starts: why a bind failed.
std::mutex gStartErrorMutex;
std::string gStartError;

int captureLogMessage(const mg_connection*, const char* message) {
  std::lock_guard lock(gStartErrorMutex);
  if (gStartError.empty()) gStartError = message;
  return 1;  // handled: civetweb writes nothing itself
}

// Answers /healthz itself; 0 hands every other request to the Exposer.
int answerHealth(mg_connection* connection) {
  const mg_request_info* request = mg_get_request_info(connection);
  if (request == nullptr || request->local_uri == nullptr || std::strcmp(request->local_uri, "/healthz") != 0) {
    return 0;
  }
  const Instruments* in = active();
  const HealthAnswer answer =
      health(in != nullptr && in->opcuaConnected.load(kRelaxed), in != nullptr && in->mqttConnected.load(kRelaxed));
  const std::string body = answer.body + "\n";
  mg_printf(connection,
            "HTTP/1.1 %d %s\r\nContent-Type: application/json\r\nContent-Length: %zu\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\n",
            answer.status, answer.status == 200 ? "OK" : "Service Unavailable", body.size());
  if (std::strcmp(request->request_method, "HEAD") != 0) mg_write(connection, body.data(), body.size());
  return answer.status;
}

}  // namespace

bool enabled() { return active() != nullptr; }

SteadyTime opcuaReadStarted() { return enabled() ? std::chrono::steady_clock::now() : SteadyTime(); }

void countOpcuaRead(SteadyTime started, bool good) {
  Instruments* in = active();
  if (in == nullptr) return;
  (good ? in->readsGood : in->readsBad).fetch_add(1, kRelaxed);
  in->readDuration.observe(std::chrono::steady_clock::now() - started);
}

void countMqttPublish(PublishResult result) {
  if (Instruments* in = active()) in->publishes[static_cast<size_t>(result)].fetch_add(1, kRelaxed);
}

void setOpcuaConnected(bool connected) {
  if (Instruments* in = active()) in->opcuaConnected.store(connected, kRelaxed);
}

void setMqttConnected(bool connected) {
  if (Instruments* in = active()) in->mqttConnected.store(connected, kRelaxed);
}

void countOpcuaReconnect() {
  if (Instruments* in = active()) in->opcuaReconnects.fetch_add(1, kRelaxed);
}

void countHandshake(HandshakeKind kind, HandshakeOutcome outcome) {
  if (Instruments* in = active()) {
    in->handshakes[static_cast<size_t>(kind)][static_cast<size_t>(outcome)].fetch_add(1, kRelaxed);
  }
}

void setValueGroups(size_t groups) {
  if (Instruments* in = active()) in->valueGroups.store(groups, kRelaxed);
}

void observeCycleLag(std::chrono::nanoseconds lag) {
  if (Instruments* in = active()) in->cycleLag.observe(lag);
}

namespace {

// The response times of the messages this thread holds (holdPublishDelays).
thread_local bool delaysHeld = false;
thread_local std::vector<SteadyTime> heldDelays;

}  // namespace

void observePublishDelay(SteadyTime responded) {
  Instruments* in = active();
  if (in == nullptr) return;
  if (delaysHeld) {
    heldDelays.push_back(responded);
  } else {
    in->publishDelay.observe(std::chrono::steady_clock::now() - responded);
  }
}

void holdPublishDelays() { delaysHeld = true; }

void releasePublishDelays() {
  delaysHeld = false;
  if (heldDelays.empty()) return;
  if (Instruments* in = active()) {
    const auto now = std::chrono::steady_clock::now();
    for (const SteadyTime responded : heldDelays) in->publishDelay.observe(now - responded);
  }
  heldDelays.clear();
}

void startMetrics(const std::string& listen) {
  if (listen.empty()) return;
  auto address = parseListenAddress(listen);
  if (!address) {
    // The value may be long: both are cut like any text from outside.
    log().errorf("Invalid metrics_listen \"%s\": %s; the metrics endpoint is not started", clipText(listen).c_str(),
                 clipText(address.error().message()).c_str());
    return;
  }
  const std::string where = address->text();
  constexpr unsigned kIpv6Feature = 8;  // mg_check_feature: built with USE_IPV6
  if (address->host.starts_with('[') && mg_check_feature(kIpv6Feature) == 0) {
    log().errorf(
        "Metrics endpoint could not listen on %s: this system's civetweb library is built without IPv6; running without it",
        where.c_str());
    return;
  }

  // They live until the process ends, never destroyed: the endpoint's
  // threads and the hooks of every other thread use them to the last.
  static Instruments* const instruments = new Instruments;
  static std::shared_ptr<Collector>* const collector = new std::shared_ptr<Collector>;
  static prometheus::Exposer* exposer = nullptr;
  if (exposer != nullptr) return;  // started before

  CivetCallbacks callbacks{};
  callbacks.begin_request = answerHealth;
  callbacks.log_message = captureLogMessage;
  try {
    exposer =
        new prometheus::Exposer(std::vector<std::string>{"listening_ports", where, "num_threads", "2"}, &callbacks);
  } catch (const std::exception& e) {
    std::lock_guard lock(gStartErrorMutex);
    log().errorf("Metrics endpoint could not listen on %s: %s; running without it", where.c_str(),
                 (gStartError.empty() ? std::string(e.what()) : gStartError).c_str());
    return;
  }
  *collector = std::make_shared<Collector>(*instruments);
  exposer->RegisterCollectable(*collector);
  gInstruments.store(instruments, std::memory_order_release);
  log().infof("Metrics endpoint listening on http://%s (/metrics, /healthz)", where.c_str());
}

}  // namespace velmora::metrics
