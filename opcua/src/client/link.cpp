#include "client/link.h"

#include "services/message.h"
#include "transport/endpoint_url.h"
#include "transport/handshake.h"
#include "transport/status_error.h"

namespace opcua {
namespace {

constexpr size_t kReadSize = 64 * 1024;
// A burst writes what it gathered before it holds more than this.
constexpr size_t kMostHeld = 64 * 1024;

std::chrono::milliseconds remaining(Link::Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Link::Clock::now());
  return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

// Reads until `reader` holds a whole chunk (during the opening handshake).
Result<Bytes> readChunk(Connection& connection, FrameReader& reader, Link::Clock::time_point deadline) {
  for (;;) {
    auto chunk = reader.next();
    if (!chunk.ok()) return chunk.error();
    if (*chunk) return Bytes((*chunk)->begin(), (*chunk)->end());
    auto left = remaining(deadline);
    if (left.count() == 0) return Error::fromStatus(status::BadTimeout);
    auto n = connection.read(reader.space(kReadSize), left);
    if (!n.ok()) return isReadTimeout(n.error()) ? Error::fromStatus(status::BadTimeout) : n.error();
    reader.commit(*n);
  }
}

Error writeAll(Connection& connection, const std::vector<Bytes>& chunks, Link::Clock::time_point deadline) {
  for (const auto& chunk : chunks) {
    if (auto err = connection.write(chunk, remaining(deadline))) return err;
  }
  return {};
}

}  // namespace

Link::Clock::time_point requestDeadline(const ClientConfig& config) {
  return Link::Clock::now() + config.requestTimeout + std::chrono::milliseconds(250);
}

Result<std::shared_ptr<Link>> Link::open(const ClientConfig& config, std::shared_ptr<const SecurityPolicy> policy,
                                         std::chrono::milliseconds timeout, const std::atomic<bool>* cancel,
                                         std::shared_ptr<ReceiverProgress> progress) {
  auto deadline = Clock::now() + timeout;
  auto url = parseEndpointUrl(config.endpointUrl);
  if (!url.ok()) return statusError(status::BadTcpEndpointUrlInvalid, url.error().message());
  auto connection = connectTcp(url->host, url->port, timeout, cancel);
  if (!connection.ok()) return connection.error();
  Connection& conn = **connection;

  HelloMessage hello;
  hello.receiveBufferSize = config.receiveBufferSize;
  hello.sendBufferSize = config.sendBufferSize;
  hello.maxMessageSize = config.maxMessageSize;
  hello.maxChunkCount = config.maxChunkCount;
  hello.endpointUrl = config.endpointUrl;
  auto helloChunk = encodeHello(hello);
  if (!helloChunk.ok()) return helloChunk.error();
  if (auto err = conn.write(*helloChunk, remaining(deadline))) return err;
  FrameReader reader(config.receiveBufferSize);
  auto reply = readChunk(conn, reader, deadline);
  if (!reply.ok()) return reply.error();
  auto limits = handleHelloReply(hello, *reply);
  if (!limits.ok()) return limits.error();
  reader.setMaxChunkSize(limits->receiveChunkSize);

  auto channel = std::make_unique<SecureChannel>(std::move(policy), config.securityMode, *limits);
  OpenSecureChannelRequest open;
  open.requestHeader.timestamp = DateTime::now();
  open.requestHeader.timeoutHint = static_cast<uint32_t>(config.requestTimeout.count());
  open.requestType = SecurityTokenRequestType::Issue;
  open.requestedLifetime = config.secureChannelLifetimeMs;
  const uint32_t openId = channel->nextRequestId();
  auto chunks = channel->encodeOpenRequest(open, openId);
  if (!chunks.ok()) return chunks.error();
  if (auto err = writeAll(conn, *chunks, deadline)) return err;
  const SecureChannel::Awaited awaitingOpen = [openId](uint32_t id) { return id == openId; };
  for (;;) {
    auto chunk = readChunk(conn, reader, deadline);
    if (!chunk.ok()) return chunk.error();
    auto message = channel->receiveChunk(*chunk, awaitingOpen);
    if (!message.ok()) return message.error();
    if (!*message) continue;
    if ((*message)->abort) return (*message)->abort;
    if ((*message)->type != MessageType::Open) {
      return statusError(status::BadTcpMessageTypeInvalid, "expected the OpenSecureChannel response");
    }
    if (auto err = channel->completeOpen((*message)->body, Clock::now())) return err;
    break;
  }
  return std::shared_ptr<Link>(
      new Link(std::move(*connection), std::move(channel), std::move(reader), std::move(progress)));
}

Link::Link(std::unique_ptr<Connection> connection, std::unique_ptr<SecureChannel> channel, FrameReader reader,
           std::shared_ptr<ReceiverProgress> progress)
    : connection_(std::move(connection)),
      channel_(std::move(channel)),
      reader_(std::move(reader)),
      progress_(std::move(progress)) {
  // Counted as running from here, so that no moment between the start and
  // the loop reads as "no receiving thread".
  if (progress_) progress_->running.fetch_add(1);
  receiver_ = std::thread([this] { receiveLoop(); });
}

Link::~Link() {
  fail();
  if (receiver_.joinable()) receiver_.join();
}

void Link::setOnLost(std::function<void()> onLost) {
  std::lock_guard lock(pendingMutex_);
  onLost_ = std::move(onLost);
}

void Link::fail() {
  bool wasAlive = true;
  if (!alive_.compare_exchange_strong(wasAlive, false)) return;
  connection_->shutdown();
  std::map<uint32_t, Pending> waiting;
  std::function<void()> onLost;
  {
    std::lock_guard lock(pendingMutex_);
    waiting.swap(pending_);
    onLost = onLost_;
  }
  for (auto& [id, pending] : waiting) pending.done(eofError());
  if (onLost) onLost();
}

bool Link::send(const Encode& encode, Clock::time_point deadline, Done& done, uint32_t& requestId, Error& error,
                bool mayHold) {
  bool written = false;
  {
    std::lock_guard send(sendMutex_);
    if (!alive_) {
      error = Error::fromStatus(status::BadServerNotConnected);
      return false;
    }
    requestId = channel_->nextRequestId();
    auto chunks = encode(requestId);
    if (!chunks.ok()) {
      error = chunks.error();
      return false;
    }
    {
      std::lock_guard lock(pendingMutex_);
      // fail() clears alive_ before it takes the waiting callers.
      if (!alive_) {
        error = eofError();
        return false;
      }
      pending_[requestId] = Pending{std::move(done), deadline};
      if (deadline < nextExpiry_) nextExpiry_ = deadline;
    }
    if (mayHold && burstOpen()) {
      size_t size = 0;
      for (const auto& chunk : *chunks) size += chunk.size();
      // What is held already leaves first when this one would pass the bound.
      written = held_.size() + size <= kMostHeld || !writeHeldAnd({}, deadline);
      if (written) {
        for (const auto& chunk : *chunks) held_.insert(held_.end(), chunk.begin(), chunk.end());
        heldDeadline_ = std::min(heldDeadline_, deadline);
        holdUntilBurstEnds();
      }
    } else {
      written = !writeHeldAnd(*chunks, deadline);
    }
  }
  // A partly written message leaves the stream unusable. fail() answers
  // this request too, and runs the callbacks of every waiting request and
  // onLost: never under the send lock, which those callbacks may need.
  if (!written) fail();
  return true;
}

Error Link::writeHeldAnd(const std::vector<Bytes>& chunks, Clock::time_point deadline) {
  if (held_.empty()) {
    if (chunks.empty()) return {};
    writes_.fetch_add(chunks.size(), std::memory_order_relaxed);
    return writeAll(*connection_, chunks, deadline);
  }
  for (const auto& chunk : chunks) held_.insert(held_.end(), chunk.begin(), chunk.end());
  const Clock::time_point until = std::min(heldDeadline_, deadline);
  writes_.fetch_add(1, std::memory_order_relaxed);
  Error err = connection_->write(held_, remaining(until));
  held_.clear();
  if (held_.capacity() > 2 * kMostHeld) Bytes().swap(held_);  // after a large request
  heldDeadline_ = Clock::time_point::max();
  return err;
}

void Link::sendHeld() {
  bool written = true;
  {
    std::lock_guard send(sendMutex_);
    if (!alive_) {
      Bytes().swap(held_);  // their requests were answered when the link failed
      return;
    }
    written = !writeHeldAnd({}, Clock::time_point::max());
  }
  if (!written) fail();
}

bool Link::awaited(uint32_t requestId) {
  std::lock_guard lock(pendingMutex_);
  return pending_.count(requestId) != 0;
}

Result<ReceivedMessage> Link::exchange(const Encode& encode, Clock::time_point deadline) {
  auto promise = std::make_shared<std::promise<Result<ReceivedMessage>>>();
  auto future = promise->get_future();
  uint32_t requestId = 0;
  Error error;
  Done done = [promise](Result<ReceivedMessage> r) { promise->set_value(std::move(r)); };
  if (!send(encode, deadline, done, requestId, error)) return error;
  if (future.wait_until(deadline) == std::future_status::timeout) {
    std::lock_guard lock(pendingMutex_);
    pending_.erase(requestId);
    return Error::fromStatus(status::BadTimeout);
  }
  return future.get();
}

void Link::requestAsync(ByteView body, Clock::time_point deadline, Done done) {
  uint32_t requestId = 0;
  Error error;
  if (!send([&](uint32_t id) { return channel_->encodeMessage(MessageType::Message, id, body); }, deadline, done,
            requestId, error, true)) {
    done(std::move(error));
  }
}

Result<ReceivedMessage> Link::request(ByteView body, Clock::time_point deadline) {
  return exchange([&](uint32_t id) { return channel_->encodeMessage(MessageType::Message, id, body); }, deadline);
}

Result<ReceivedMessage> Link::renew(const OpenSecureChannelRequest& request, Clock::time_point deadline) {
  return exchange([&](uint32_t id) { return channel_->encodeOpenRequest(request, id); }, deadline);
}

void Link::close() {
  {
    std::lock_guard send(sendMutex_);
    if (alive_) {
      CloseSecureChannelRequest request;
      request.requestHeader.timestamp = DateTime::now();
      auto body = encodeMessage(request);
      if (body.ok()) {
        auto chunks = channel_->encodeMessage(MessageType::Close, channel_->nextRequestId(), *body);
        // Best effort: the link is closed below whether or not the server heard it.
        if (chunks.ok()) (void)writeHeldAnd(*chunks, Clock::now() + std::chrono::milliseconds(200));
      }
    }
  }
  fail();
}

void Link::deliver(ReceivedMessage message) {
  Done done;
  {
    std::lock_guard lock(pendingMutex_);
    auto it = pending_.find(message.requestId);
    if (it == pending_.end()) return;  // its caller gave up waiting
    done = std::move(it->second.done);
    pending_.erase(it);
  }
  done(std::move(message));
}

Link::Clock::time_point Link::expireOverdue(Clock::time_point now) {
  // At least once a second, since a request sent meanwhile may have an
  // earlier deadline than those waiting now.
  const auto latest = now + std::chrono::seconds(1);
  std::vector<Done> overdue;
  {
    std::lock_guard lock(pendingMutex_);
    if (now < nextExpiry_) return std::min(nextExpiry_, latest);
    nextExpiry_ = Clock::time_point::max();
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.deadline <= now) {
        overdue.push_back(std::move(it->second.done));
        it = pending_.erase(it);
      } else {
        nextExpiry_ = std::min(nextExpiry_, it->second.deadline);
        ++it;
      }
    }
  }
  for (auto& done : overdue) done(Error::fromStatus(status::BadTimeout));
  std::lock_guard lock(pendingMutex_);
  return std::min(nextExpiry_, latest);
}

void Link::receiveLoop() {
  // Leaves the running count however the loop ends.
  struct Running {
    ReceiverProgress* progress;
    ~Running() {
      if (progress) progress->running.fetch_sub(1);
    }
  } running{progress_.get()};
  const SecureChannel::Awaited awaiting = [this](uint32_t id) { return awaited(id); };
  // Tells the observer (if any) of a round from its start to the end of
  // its scope, or to end().
  struct Round {
    std::shared_ptr<ReceiveRoundObserver> observer;
    explicit Round(ReceiverProgress* progress) {
      if (progress) observer = progress->roundObserver.load();
      if (observer) observer->roundBegins();
    }
    void end() {
      if (observer) observer->roundEnds();
      observer.reset();
    }
    ~Round() { end(); }
    Round(const Round&) = delete;
    Round& operator=(const Round&) = delete;
  };
  // One beat each time around. The read below waits at most a second (see
  // expireOverdue), so an idle link beats at least once a second; a loop
  // held up in a caller's callback or a lock does not beat.
  while (alive_) {
    if (progress_) progress_->beats.fetch_add(1, std::memory_order_relaxed);
    Round round(progress_.get());
    // Every whole chunk of the last read (or of the handshake's last read)
    // is taken before the next one: a read brings as much as has arrived.
    for (;;) {
      auto chunk = reader_.next();
      if (!chunk.ok() || !*chunk) {
        if (!chunk.ok()) return fail();
        break;
      }
      auto message = channel_->receiveChunk(**chunk, awaiting);
      if (!message.ok()) return fail();
      if (!*message) continue;
      if ((*message)->type == MessageType::Open && !(*message)->abort) {
        if (auto err = channel_->completeOpen((*message)->body, Clock::now())) (*message)->abort = err;
      }
      deliver(std::move(**message));
    }
    const Clock::time_point wake = expireOverdue(Clock::now());
    round.end();
    auto n = connection_->read(reader_.space(kReadSize), std::max(remaining(wake), std::chrono::milliseconds(1)));
    if (!n.ok()) {
      if (isReadTimeout(n.error())) continue;
      Round failing(progress_.get());
      return fail();
    }
    reader_.commit(*n);
  }
}

}  // namespace opcua
