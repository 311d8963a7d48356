// One MQTT connection over libmosquitto, driven by a thread of its own: it
// connects (once, or again after a loss with a growing delay), reads, keeps
// the connection alive and writes what a publish could not write at once.
// Publishing writes on the caller's thread. Knows nothing of JSON or
// handlers: received messages go to a sink, on the I/O thread.
//
// Without TLS, publishes are written by this class itself (see
// publish_packet.h), not by libmosquitto: one write per message, or one per
// batch (beginBatch), where libmosquitto makes a write to the socket and one
// to its own wake-up socket pair for every message. libmosquitto then only
// queues its own packets (CONNECT, SUBSCRIBE, PINGREQ, DISCONNECT), and the
// I/O thread writes them between whole publishes. With TLS every message
// goes through libmosquitto, which owns the TLS session.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "broker/broker_address.h"
#include "broker/broker_options.h"
#include "utils/error.h"

struct mosquitto;
struct mosquitto_message;

namespace velmora {

class MqttConnection {
 public:
  using MessageSink = std::function<void(std::string topic, std::string payload)>;

  // Connects within `options.connectTimeoutSeconds` and returns the
  // connection, or the reason the first attempt failed (no retry).
  static Result<std::unique_ptr<MqttConnection>> open(BrokerOptions options, MessageSink sink);
  // Says DISCONNECT when connected and ends the I/O thread.
  ~MqttConnection();
  MqttConnection(const MqttConnection&) = delete;
  MqttConnection& operator=(const MqttConnection&) = delete;

  enum class Outcome { Sent, Dropped, Failed };
  struct PublishResult {
    Outcome outcome;
    Error error;  // with Failed
  };
  // QoS 0, not retained. Sent: written, or queued behind earlier messages
  // the connection has not yet taken. Dropped: not connected, or the
  // connection broke under it.
  PublishResult publish(const std::string& topic, const std::string& payload);

  // QoS 0. Waits up to `timeout` for the broker's acknowledgement. The
  // filter is subscribed again after every re-connection, unless this fails.
  Error subscribe(const std::string& filter, std::chrono::milliseconds timeout);

  bool connected() const { return connected_.load(std::memory_order_relaxed); }

  // While a batch is open on a thread, what that thread publishes on this
  // connection is held and written together when the outermost batch ends
  // (or once 256 KiB are held): one write for the lot. A publish in a batch
  // is Sent when held; it fails or is dropped as any other when checked.
  // Connections without TLS only: with TLS, and on a thread with a batch of
  // another connection open, begin returns false and publishes are written
  // at once. End a batch only when its begin returned true, on that thread.
  bool beginBatch();
  void endBatch();

 private:
  MqttConnection(BrokerOptions options, BrokerAddress address, MessageSink sink);
  Error setUp();
  void run(std::function<void(Error)> firstOutcome);
  Error connectOnce(bool first);
  // Whether libmosquitto's log lines reach onLog. Only its error lines while
  // connecting are wanted (they say why TLS failed); with a log callback set
  // it formats a line for every packet, every publish included.
  void hearLibraryLog(bool on);
  void serve();
  bool waitOrStop(std::chrono::milliseconds delay);
  int waitAndRunLoop(int timeoutMs, int& savedErrno);
  void wake();
  void drainWake();
  Error failure(int rc, int savedErrno, const char* what);
  PublishResult publishThroughLibrary(const std::string& topic, const std::string& payload);
  // Writes whole PUBLISH packets, or keeps what the socket does not take in
  // the outbox. Takes io_.
  PublishResult writePackets(std::string_view packets, int messages);
  void writeHeld();
  // Sends what the socket takes of `size` bytes at `data`, on libmosquitto's
  // socket; a write error goes to writeError_. With io_ held.
  size_t sendSome(const char* data, size_t size);
  // Writes from the outbox what the socket takes; after a write error the
  // outbox is dropped. With io_ held.
  void writeOutbox();
  // Whether a publish of the outbox is written in part.
  bool halfWritten() const { return outboxSent_ < outboxBoundary_; }
  void clearOutbox();
  void sayDisconnect();

  static void onConnect(mosquitto*, void* self, int rc);
  static void onDisconnect(mosquitto*, void* self, int rc);
  static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
  static void onSubscribe(mosquitto*, void* self, int mid, int count, const int* granted);
  static void onPublish(mosquitto*, void* self, int mid);
  static void onLog(mosquitto*, void* self, int level, const char* text);

  BrokerOptions options_;
  BrokerAddress address_;
  MessageSink sink_;
  mosquitto* mosq_ = nullptr;
  // Held around every call into libmosquitto except from its own callbacks,
  // which run with it held (so they never take it).
  std::mutex io_;
  int wakeFd_ = -1;  // eventfd that wakes the I/O thread
  std::atomic<bool> connected_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<int> unsent_{0};
  int protocol_;    // MQTT 3.1.1, or 3.1 once a broker refused 3.1.1
  bool ownWriter_;  // publishes written here, not by libmosquitto (no TLS)

  // Publishes the socket has not taken yet, from outboxSent_ on (guarded by
  // io_). While a packet of it is written in part (up to outboxBoundary_,
  // the end of a packet), libmosquitto writes nothing: the outbox goes on
  // up to there before libmosquitto's packets get their turn.
  std::string outbox_;
  size_t outboxSent_ = 0;
  size_t outboxBoundary_ = 0;
  int writeError_ = 0;  // errno of a failed write, until the I/O thread sees it

  // What the callbacks report to waiting threads.
  std::mutex stateMutex_;
  std::condition_variable stateChanged_;
  int connackCode_ = -1;              // the last CONNACK's code; -1 before one arrives
  std::string lastLibraryError_;      // libmosquitto's last error log line (TLS errors)
  std::vector<std::string> filters_;  // renewed after each re-connection
  std::set<int> awaitedAcks_;
  std::set<int> grantedAcks_;
  std::set<int> refusedAcks_;

  std::thread ioThread_;
};

}  // namespace velmora
