#include "broker/mqtt_connection.h"

#include <mosquitto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <future>

#include "broker/publish_packet.h"
#include "metrics/metrics.h"
#include "utils/logger/log.h"

namespace velmora {
namespace {

constexpr int kQos = 0;
constexpr int kMaxUnsent = 10'000;
// The longest the I/O thread sleeps while connected: keep-alive and the
// broker's silence are checked at least this often.
constexpr int kServePollMs = 1000;
constexpr int kConnectPollMs = 100;
// What a batch holds at most before it is written.
constexpr size_t kMaxHeldBytes = 256 * 1024;
// The written part of the outbox is dropped from its front once larger.
constexpr size_t kOutboxCompactBytes = 64 * 1024;

// The publishes of a thread's open batch (MqttConnection::beginBatch).
struct HeldPublishes {
  const MqttConnection* owner = nullptr;
  int depth = 0;
  int messages = 0;
  std::string packets;
};
thread_local HeldPublishes held;

// One PUBLISH packet, for a publish outside a batch.
std::string& packetBuffer() {
  thread_local std::string buffer;
  buffer.clear();
  return buffer;
}

// libmosquitto's global set-up, once. A connection that breaks while TLS
// writes to it would raise SIGPIPE (OpenSSL writes without MSG_NOSIGNAL),
// which ends a process by default: the broken connection is an error to
// handle, so the signal is ignored, process-wide.
void initLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    mosquitto_lib_init();
    std::signal(SIGPIPE, SIG_IGN);
  });
}

std::string errnoText(int savedErrno) { return std::strerror(savedErrno); }

}  // namespace

MqttConnection::MqttConnection(BrokerOptions options, BrokerAddress address, MessageSink sink)
    : options_(std::move(options)),
      address_(std::move(address)),
      sink_(std::move(sink)),
      protocol_(MQTT_PROTOCOL_V311),
      ownWriter_(!options_.tls) {}

Result<std::unique_ptr<MqttConnection>> MqttConnection::open(BrokerOptions options, MessageSink sink) {
  auto address = parseBrokerAddress(options.address, options.tls);
  if (!address) return address.error();
  initLibrary();
  std::unique_ptr<MqttConnection> connection(new MqttConnection(std::move(options), *address, std::move(sink)));
  if (Error error = connection->setUp()) return error;

  auto outcome = std::make_shared<std::promise<Error>>();
  auto first = outcome->get_future();
  connection->ioThread_ = std::thread(
      [c = connection.get(), outcome] { c->run([outcome](Error error) { outcome->set_value(std::move(error)); }); });
  if (Error error = first.get()) return error;  // the I/O thread has ended; the destructor joins it
  return connection;
}

Error MqttConnection::setUp() {
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) return Error("MQTT client: eventfd: " + errnoText(errno));
  // An empty client identifier: libmosquitto makes a random one (a clean
  // session allows that).
  const char* id = options_.clientId.empty() ? nullptr : options_.clientId.c_str();
  mosq_ = mosquitto_new(id, true, this);
  if (mosq_ == nullptr) return Error("MQTT client for " + options_.serverUri + ": " + errnoText(errno));
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, protocol_);
  // libmosquitto only queues its packets; the I/O thread writes them, in
  // turn with the outbox.
  if (ownWriter_) mosquitto_threaded_set(mosq_, true);
  mosquitto_connect_callback_set(mosq_, onConnect);
  mosquitto_disconnect_callback_set(mosq_, onDisconnect);
  mosquitto_message_callback_set(mosq_, onMessage);
  mosquitto_subscribe_callback_set(mosq_, onSubscribe);
  mosquitto_publish_callback_set(mosq_, onPublish);
  if (options_.userName) {
    const char* password = options_.password ? options_.password->c_str() : nullptr;
    if (int rc = mosquitto_username_pw_set(mosq_, options_.userName->c_str(), password)) {
      return Error(std::string("MQTT credentials: ") + mosquitto_strerror(rc));
    }
  }
  if (!options_.tls) return {};
  int rc = MOSQ_ERR_SUCCESS;
  if (options_.caFile.empty()) {
    rc = mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
  } else {
    rc = mosquitto_tls_set(mosq_, options_.caFile.c_str(),
                           options_.caDirectory.empty() ? nullptr : options_.caDirectory.c_str(), nullptr, nullptr,
                           nullptr);
  }
  // Peer verification on; the host name is checked (tls_insecure stays off).
  if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_opts_set(mosq_, 1, nullptr, nullptr);
  if (rc != MOSQ_ERR_SUCCESS) return Error(std::string("MQTT TLS set-up: ") + mosquitto_strerror(rc));
  return {};
}

MqttConnection::~MqttConnection() {
  stopping_ = true;
  wake();
  if (ioThread_.joinable()) ioThread_.join();
  if (mosq_ != nullptr) mosquitto_destroy(mosq_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void MqttConnection::wake() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

// Sleeps for `delay` unless the connection is being closed; false then.
bool MqttConnection::waitOrStop(std::chrono::milliseconds delay) {
  const auto until = std::chrono::steady_clock::now() + delay;
  while (!stopping_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    pollfd fd{wakeFd_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), kServePollMs))) > 0) drainWake();
  }
  return false;
}

void MqttConnection::drainWake() {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t read = ::read(wakeFd_, &count, sizeof count);
}

// Waits up to `timeoutMs` for the broker socket (readable, or writable while
// libmosquitto or the outbox has something to write) or a wake, then lets
// libmosquitto read, write and keep alive without waiting itself, and writes
// the outbox in turn with it. Its result, and errno after it.
int MqttConnection::waitAndRunLoop(int timeoutMs, int& savedErrno) {
  short events = POLLIN;
  int socket = -1;
  {
    std::lock_guard lock(io_);
    socket = mosquitto_socket(mosq_);
    if (mosquitto_want_write(mosq_) || !outbox_.empty()) events |= POLLOUT;
  }
  if (socket < 0) return MOSQ_ERR_NO_CONN;
  pollfd fds[2] = {{socket, events, 0}, {wakeFd_, POLLIN, 0}};
  if (::poll(fds, 2, timeoutMs) > 0 && (fds[1].revents & POLLIN) != 0) drainWake();
  std::lock_guard lock(io_);
  if (halfWritten()) writeOutbox();
  errno = 0;
  int rc = MOSQ_ERR_SUCCESS;
  if (writeError_ != 0) {
    // A write of ours failed, here or on a publishing thread.
  } else if (halfWritten()) {
    // A publish is still half written: libmosquitto may read and keep
    // alive, which only queue what it would write.
    if ((fds[0].revents & POLLIN) != 0) rc = mosquitto_loop_read(mosq_, 1);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(mosq_);
  } else {
    rc = mosquitto_loop(mosq_, 0, 1);
    if (rc == MOSQ_ERR_SUCCESS && !outbox_.empty() && !mosquitto_want_write(mosq_)) writeOutbox();
  }
  if (writeError_ != 0) {
    savedErrno = writeError_;
    return MOSQ_ERR_ERRNO;
  }
  savedErrno = errno;
  return rc;
}

size_t MqttConnection::sendSome(const char* data, size_t size) {
  size_t written = 0;
  while (written < size) {
    const ssize_t n = ::send(mosquitto_socket(mosq_), data + written, size - written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0) {
      writeError_ = errno;  // the I/O thread ends the connection
      break;
    }
    written += static_cast<size_t>(n);
  }
  return written;
}

void MqttConnection::writeOutbox() {
  // While libmosquitto waits with a packet, only up to the end of the one
  // under way.
  const size_t end = halfWritten() && mosquitto_want_write(mosq_) ? outboxBoundary_ : outbox_.size();
  outboxSent_ += sendSome(outbox_.data() + outboxSent_, end - outboxSent_);
  if (writeError_ != 0 || outboxSent_ == outbox_.size()) {
    clearOutbox();
    return;
  }
  // Stopped inside a packet: the rest of the outbox up to `end` ends on
  // one's end.
  if (outboxSent_ < end) outboxBoundary_ = end;
  if (outboxSent_ >= kOutboxCompactBytes && outboxSent_ * 2 >= outbox_.size()) {
    outbox_.erase(0, outboxSent_);
    outboxBoundary_ -= std::min(outboxBoundary_, outboxSent_);
    outboxSent_ = 0;
  }
}

void MqttConnection::clearOutbox() {
  outbox_.clear();
  if (outbox_.capacity() > kMaxHeldBytes) outbox_.shrink_to_fit();
  outboxSent_ = 0;
  outboxBoundary_ = 0;
  unsent_.store(0, std::memory_order_relaxed);
}

Error MqttConnection::failure(int rc, int savedErrno, const char* what) {
  std::string reason;
  if (rc == MOSQ_ERR_ERRNO) {
    reason = errnoText(savedErrno);
  } else {
    reason = mosquitto_strerror(rc);
    std::lock_guard lock(stateMutex_);
    if (rc == MOSQ_ERR_TLS && !lastLibraryError_.empty()) reason += " " + lastLibraryError_;
  }
  return Error(std::string("MQTT ") + what + " " + options_.serverUri + " failed: " + reason);
}

// One attempt: TCP, TLS, CONNECT and the broker's CONNACK, within the
// connect time-out. Runs on the I/O thread.
Error MqttConnection::connectOnce(bool first) {
  int rc = MOSQ_ERR_SUCCESS;
  int savedErrno = 0;
  {
    std::lock_guard lock(stateMutex_);
    connackCode_ = -1;
    lastLibraryError_.clear();
  }
  hearLibraryLog(true);
  {
    std::lock_guard lock(io_);
    // A re-connection discards whatever the lost connection had not taken.
    clearOutbox();
    writeError_ = 0;
    errno = 0;
    rc = first ? mosquitto_connect_async(mosq_, address_.host.c_str(), address_.port, options_.keepAliveSeconds)
               : mosquitto_reconnect_async(mosq_);
    savedErrno = errno;
  }
  if (rc != MOSQ_ERR_SUCCESS) return failure(rc, savedErrno, "connect to");

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options_.connectTimeoutSeconds);
  while (!stopping_) {
    rc = waitAndRunLoop(kConnectPollMs, savedErrno);
    if (connected_) {
      hearLibraryLog(false);
      return {};
    }
    int connack = -1;
    {
      std::lock_guard lock(stateMutex_);
      connack = connackCode_;
    }
    if (connack == 1 && protocol_ == MQTT_PROTOCOL_V311) {
      // The broker speaks MQTT 3.1 only: ask again in 3.1.
      protocol_ = MQTT_PROTOCOL_V31;
      {
        std::lock_guard lock(io_);
        mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, protocol_);
      }
      return connectOnce(false);
    }
    if (connack > 0) {
      return Error("MQTT connect to " + options_.serverUri + " refused: " + mosquitto_connack_string(connack));
    }
    if (rc != MOSQ_ERR_SUCCESS) return failure(rc, savedErrno, "connect to");
    if (std::chrono::steady_clock::now() >= deadline) {
      std::lock_guard lock(io_);
      sayDisconnect();
      return Error("MQTT connect to " + options_.serverUri + " failed: connect was broken by timeout");
    }
  }
  return Error("MQTT client closed while connecting");
}

// While connected: reads, keeps alive, finishes writes. Returns when the
// connection is lost or being closed.
void MqttConnection::serve() {
  while (!stopping_ && connected_) {
    int savedErrno = 0;
    const int rc = waitAndRunLoop(kServePollMs, savedErrno);
    if (stopping_) break;
    if (rc != MOSQ_ERR_SUCCESS && connected_.exchange(false)) {
      // libmosquitto reports most losses through onDisconnect; this covers
      // the rest, a write of the outbox that failed among them.
      metrics::setMqttConnected(false);
      log().infof("MQTT connection lost: %s",
                  rc == MOSQ_ERR_ERRNO ? errnoText(savedErrno).c_str() : mosquitto_strerror(rc));
    }
  }
}

void MqttConnection::run(std::function<void(Error)> firstOutcome) {
  Error first = connectOnce(true);
  const bool connectedOnce = !first;
  firstOutcome(std::move(first));
  if (!connectedOnce) return;
  auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(options_.reconnectFirstDelay);
  const auto maxDelay = std::chrono::duration_cast<std::chrono::milliseconds>(options_.reconnectMaxDelay);
  for (;;) {
    serve();
    if (stopping_) break;
    // Lost: try again after a delay that doubles with every failed attempt.
    for (;;) {
      if (!waitOrStop(delay)) break;
      if (Error error = connectOnce(false); !error) {
        delay = std::chrono::duration_cast<std::chrono::milliseconds>(options_.reconnectFirstDelay);
        break;
      } else {
        log().debugf("%s", error.message().c_str());
      }
      delay = std::min(delay * 2, maxDelay);
    }
    if (stopping_) break;
  }
  std::lock_guard lock(io_);
  if (connected_.exchange(false)) {
    sayDisconnect();
    metrics::setMqttConnected(false);
  }
}

// DISCONNECT, written at once where the socket takes it, after the outbox
// where libmosquitto has nothing queued; skipped while a publish is still
// half written. With io_ held.
void MqttConnection::sayDisconnect() {
  if (!ownWriter_) {
    mosquitto_disconnect(mosq_);
    return;
  }
  if (halfWritten()) writeOutbox();
  if (!halfWritten() && !outbox_.empty() && !mosquitto_want_write(mosq_)) writeOutbox();
  if (halfWritten() || writeError_ != 0) return;
  mosquitto_disconnect(mosq_);
  mosquitto_loop_write(mosq_, 1);
}

namespace {

MqttConnection::PublishResult tooManyUnsent() {
  return {MqttConnection::Outcome::Failed, Error("MQTT error: no more messages can be buffered (" +
                                                 std::to_string(kMaxUnsent) + " wait for the broker)")};
}

}  // namespace

MqttConnection::PublishResult MqttConnection::publish(const std::string& topic, const std::string& payload) {
  if (!connected_.load(std::memory_order_relaxed)) return {Outcome::Dropped, {}};
  if (!ownWriter_) return publishThroughLibrary(topic, payload);
  // As libmosquitto takes the topic: up to its first NUL.
  const std::string_view topicText(topic.c_str());
  if (const int rc = checkPublish(topicText, payload.size())) {
    return {Outcome::Failed, Error(std::string("MQTT error: ") + mosquitto_strerror(rc))};
  }
  if (held.owner == this) {
    if (unsent_.load(std::memory_order_relaxed) + held.messages >= kMaxUnsent) return tooManyUnsent();
    appendPublishPacket(held.packets, topicText, payload);
    ++held.messages;
    if (held.packets.size() >= kMaxHeldBytes) writeHeld();
    return {Outcome::Sent, {}};
  }
  if (unsent_.load(std::memory_order_relaxed) >= kMaxUnsent) return tooManyUnsent();
  std::string& packet = packetBuffer();
  appendPublishPacket(packet, topicText, payload);
  return writePackets(packet, 1);
}

MqttConnection::PublishResult MqttConnection::writePackets(std::string_view packets, int messages) {
  bool wakeNeeded = false;
  {
    std::lock_guard lock(io_);
    // Checked again under the lock: a loss is recorded with it held.
    if (!connected_.load(std::memory_order_relaxed) || writeError_ != 0) return {Outcome::Dropped, {}};
    size_t written = 0;
    if (outbox_.empty() && !mosquitto_want_write(mosq_)) {
      written = sendSome(packets.data(), packets.size());
      if (writeError_ != 0) {
        wake();
        return {Outcome::Dropped, {}};
      }
      // The rest of a packet is next on the wire.
      if (written > 0) outboxBoundary_ = packets.size() - written;
    }
    if (written < packets.size()) {
      // The connection took only part: the I/O thread writes the rest when it can.
      outbox_.append(packets.substr(written));
      unsent_.fetch_add(messages, std::memory_order_relaxed);
      wakeNeeded = true;
    }
  }
  if (wakeNeeded) wake();
  return {Outcome::Sent, {}};
}

bool MqttConnection::beginBatch() {
  if (!ownWriter_ || (held.depth > 0 && held.owner != this)) return false;
  held.owner = this;
  ++held.depth;
  return true;
}

void MqttConnection::endBatch() {
  if (--held.depth > 0) return;
  held.owner = nullptr;
  if (!held.packets.empty()) writeHeld();
}

// What a batch held, written (or dropped, when the connection is lost).
void MqttConnection::writeHeld() {
  if (connected_.load(std::memory_order_relaxed)) writePackets(held.packets, held.messages);
  held.packets.clear();
  if (held.packets.capacity() > 2 * kMaxHeldBytes) held.packets.shrink_to_fit();
  held.messages = 0;
}

MqttConnection::PublishResult MqttConnection::publishThroughLibrary(const std::string& topic,
                                                                    const std::string& payload) {
  if (unsent_.load(std::memory_order_relaxed) >= kMaxUnsent) return tooManyUnsent();
  int rc = MOSQ_ERR_SUCCESS;
  bool unfinished = false;
  {
    std::lock_guard lock(io_);
    unsent_.fetch_add(1, std::memory_order_relaxed);  // onPublish may count it off inside the call
    rc =
        mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), kQos, false);
    if (rc != MOSQ_ERR_SUCCESS) {
      unsent_.fetch_sub(1, std::memory_order_relaxed);
    } else {
      unfinished = mosquitto_want_write(mosq_);
    }
  }
  // The connection took only part: the I/O thread writes the rest when it can.
  if (unfinished) wake();
  switch (rc) {
    case MOSQ_ERR_SUCCESS: return {Outcome::Sent, {}};
    case MOSQ_ERR_NO_CONN:
    case MOSQ_ERR_CONN_LOST:
    case MOSQ_ERR_ERRNO: wake(); return {Outcome::Dropped, {}};  // broke under it; the I/O thread sees the loss
    default: return {Outcome::Failed, Error(std::string("MQTT error: ") + mosquitto_strerror(rc))};
  }
}

Error MqttConnection::subscribe(const std::string& filter, std::chrono::milliseconds timeout) {
  {
    std::lock_guard lock(stateMutex_);
    if (std::find(filters_.begin(), filters_.end(), filter) == filters_.end()) filters_.push_back(filter);
  }
  const auto forget = [&](Error error) {
    std::lock_guard lock(stateMutex_);
    std::erase(filters_, filter);
    return error;
  };
  if (!connected_) return forget(Error("MQTT error: not connected"));
  int mid = 0;
  int rc = MOSQ_ERR_SUCCESS;
  {
    // The acknowledgement is handled under io_, so it cannot come before
    // the request is registered here.
    std::lock_guard ioLock(io_);
    rc = mosquitto_subscribe(mosq_, &mid, filter.c_str(), kQos);
    if (rc == MOSQ_ERR_SUCCESS) {
      std::lock_guard lock(stateMutex_);
      awaitedAcks_.insert(mid);
    }
  }
  if (rc != MOSQ_ERR_SUCCESS) return forget(Error(std::string("MQTT error: ") + mosquitto_strerror(rc)));
  wake();
  std::unique_lock lock(stateMutex_);
  const bool answered = stateChanged_.wait_for(
      lock, timeout, [&] { return grantedAcks_.count(mid) != 0 || refusedAcks_.count(mid) != 0; });
  const bool refused = refusedAcks_.erase(mid) != 0;
  grantedAcks_.erase(mid);
  awaitedAcks_.erase(mid);
  lock.unlock();
  if (!answered) return forget(Error("subscribe was broken by timeout"));
  if (refused) return forget(Error("MQTT error: the broker refused the subscription to " + filter));
  return {};
}

// The callbacks run on the I/O thread with io_ held (onPublish also on a
// publishing thread, with io_ held too). Lock order: io_, then stateMutex_.

void MqttConnection::onConnect(mosquitto* mosq, void* self, int rc) {
  auto* c = static_cast<MqttConnection*>(self);
  std::vector<std::string> filters;
  {
    std::lock_guard lock(c->stateMutex_);
    c->connackCode_ = rc;
    if (rc == 0) filters = c->filters_;
  }
  c->stateChanged_.notify_all();
  if (rc != 0) return;
  c->connected_ = true;
  metrics::setMqttConnected(true);
  log().infof("MQTT client connected");
  // The session is clean, so the broker has forgotten the subscriptions of
  // a lost connection: make them again, without waiting.
  if (filters.empty()) return;
  std::vector<char*> texts;
  for (auto& f : filters) texts.push_back(f.data());
  const int renewal =
      mosquitto_subscribe_multiple(mosq, nullptr, static_cast<int>(texts.size()), texts.data(), kQos, 0, nullptr);
  if (renewal != MOSQ_ERR_SUCCESS) {
    log().errorf("MQTT subscriptions could not be renewed: %s", mosquitto_strerror(renewal));
  }
}

void MqttConnection::onDisconnect(mosquitto*, void* self, int rc) {
  auto* c = static_cast<MqttConnection*>(self);
  if (!c->connected_.exchange(false)) return;
  metrics::setMqttConnected(false);
  log().infof("MQTT connection lost: %s", rc == 0 ? "connection closed" : mosquitto_strerror(rc));
}

void MqttConnection::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* c = static_cast<MqttConnection*>(self);
  if (message == nullptr || message->topic == nullptr) return;
  std::string payload;
  if (message->payload != nullptr && message->payloadlen > 0) {
    payload.assign(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
  }
  c->sink_(message->topic, std::move(payload));
}

void MqttConnection::onSubscribe(mosquitto*, void* self, int mid, int count, const int* granted) {
  auto* c = static_cast<MqttConnection*>(self);
  bool refused = false;
  for (int i = 0; i < count; ++i) refused = refused || granted[i] > 2;  // 0x80: failure
  {
    std::lock_guard lock(c->stateMutex_);
    if (c->awaitedAcks_.count(mid) != 0) {
      (refused ? c->refusedAcks_ : c->grantedAcks_).insert(mid);
    } else if (refused) {
      log().errorf("MQTT subscriptions could not be renewed: refused by the broker");
    }
  }
  c->stateChanged_.notify_all();
}

void MqttConnection::onPublish(mosquitto*, void* self, int) {
  static_cast<MqttConnection*>(self)->unsent_.fetch_sub(1, std::memory_order_relaxed);
}

void MqttConnection::hearLibraryLog(bool on) {
  std::lock_guard lock(io_);
  mosquitto_log_callback_set(mosq_, on ? onLog : nullptr);
}

void MqttConnection::onLog(mosquitto*, void* self, int level, const char* text) {
  if ((level & MOSQ_LOG_ERR) == 0 || text == nullptr) return;
  auto* c = static_cast<MqttConnection*>(self);
  std::lock_guard lock(c->stateMutex_);
  c->lastLibraryError_ = text;
}

}  // namespace velmora
