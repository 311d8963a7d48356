#include "opcua/client.h"

#include <condition_variable>
#include <utility>

#include "client/link.h"
#include "client/read_gathering.h"
#include "client/send_burst_hooks.h"
#include "services/attribute_messages.h"
#include "services/endpoint_messages.h"
#include "services/message.h"
#include "services/view_messages.h"
#include "session/server_info.h"
#include "session/session.h"
#include "transport/status_error.h"

namespace opcua {

namespace {

// An ActivateSession that failed with one of these was refused by the
// server (the session is gone); others are transport failures.
bool refusedByServer(const Error& error, const Link& link) {
  return link.alive() && error.status() != 0 && error.status() != status::BadTimeout;
}

Error countMismatch(std::string_view service, size_t results, size_t items) {
  return statusError(status::BadUnknownResponse, std::string(service) + " returned " + std::to_string(results) +
                                                     " results for " + std::to_string(items) + " items");
}

// The response of type Response in a reply, or the reply's error.
template <class Response>
Result<Response> responseOf(Result<ReceivedMessage> reply) {
  if (!reply.ok()) return reply.error();
  if (reply->abort) return reply->abort;
  return decodeResponse<Response>(reply->body);
}

// Room for what a Read request holds before its items: the type ID, the
// request header (whose session token is usually a GUID or a short string),
// maxAge and timestampsToReturn.
constexpr size_t kReadHeaderRoom = 128;

// A Read's results, one per item asked for.
Result<std::vector<DataValue>> readResults(Result<ReadResponse> reply, size_t items) {
  if (!reply.ok()) return reply.error();
  if (reply->results.size() != items) return countMismatch("Read", reply->results.size(), items);
  return std::move(reply->results);
}

// The most nodes and bytes of items that reads of one burst are gathered
// into: a Read within them gets a response of moderate size from any server.
constexpr size_t kMostGatheredNodes = 1000;
constexpr size_t kMostGatheredItemBytes = 64 * 1024;

// Service results with which a server refuses a Read for its size: a gathered
// read that gets one makes the client stop gathering.
bool refusedForSize(const Error& error) {
  switch (error.status()) {
    case status::BadTooManyOperations:
    case status::BadRequestTooLarge:
    case status::BadResponseTooLarge:
    case status::BadEncodingLimitsExceeded:
    case status::BadTcpMessageTooLarge: return true;
    default: return false;
  }
}

}  // namespace

struct Client::Impl : GatheredReadSender {
  using Clock = std::chrono::steady_clock;

  explicit Impl(ClientConfig c) : config(std::move(c)) {}

  ClientConfig config;
  std::shared_ptr<const SecurityPolicy> policy;
  std::atomic<uint32_t> requestHandle{1};
  std::atomic<bool> cancel{false};
  // Whether reads of a burst are gathered (see refusedForSize); shared with
  // the callbacks of gathered reads.
  const std::shared_ptr<std::atomic<bool>> gatherReads = std::make_shared<std::atomic<bool>>(true);
  const std::shared_ptr<ReceiverProgress> progress = std::make_shared<ReceiverProgress>();

  mutable std::mutex mutex;  // guards the state below
  std::condition_variable wake;
  std::shared_ptr<Link> link;
  std::shared_ptr<Link> connecting;  // being set up by connect or the supervisor
  // The session the server holds for this client (the newest one created,
  // with the server's newest nonce) and the link it was last created or
  // activated on. Kept from each step of a (re-)connection on, so that
  // whatever step fails next, the next try re-activates it and close()
  // closes it: the server never holds two sessions of this client.
  std::optional<SessionState> session;
  std::shared_ptr<Link> sessionLink;
  ServerInfo serverInfo;
  bool closing = false;
  bool closed = false;
  bool lost = false;
  Clock::time_point nextAttempt;
  std::thread supervisor;

  void fillHeader(RequestHeader& header, const NodeId& token) {
    header.authenticationToken = token;
    header.timestamp = DateTime::now();
    header.requestHandle = requestHandle.fetch_add(1);
    header.timeoutHint = static_cast<uint32_t>(config.requestTimeout.count());
  }

  template <class Response, class Request>
  Result<Response> callOn(Link& on, Request request, const NodeId& token,
                          std::optional<Clock::time_point> deadline = std::nullopt) {
    fillHeader(request.requestHeader, token);
    auto body = encodeMessage(request);
    if (!body.ok()) return body.error();
    return responseOf<Response>(on.request(*body, deadline.value_or(requestDeadline(config))));
  }

  // The link of the active session and its token; no link while there is none.
  std::shared_ptr<Link> activeLink(NodeId& token) {
    std::lock_guard lock(mutex);
    if (lost || !session || !link || !link->alive()) return nullptr;
    token = session->authenticationToken;
    return link;
  }

  template <class Response, class Request>
  Result<Response> call(Request request) {
    // Reads this thread gathered leave first: a request that waits for its
    // answer holds none of them back.
    if (sendBurstOpen()) sendGatheredReads(this);
    NodeId token;
    std::shared_ptr<Link> current = activeLink(token);
    if (!current) return Error::fromStatus(status::BadServerNotConnected);
    return callOn<Response>(*current, std::move(request), token);
  }

  // One Read request over the items of `reads`, one list after another;
  // each read gets its share of the results.
  void sendReads(std::vector<GatheredRead> reads, TimestampsToReturn timestamps) override {
    EncodedItemsReadRequest request;
    request.timestampsToReturn = timestamps;
    size_t items = 0;
    size_t bytes = 0;
    for (const auto& read : reads) {
      request.nodesToRead.push_back(read.items.get());
      items += read.items->size();
      bytes += read.items->itemBytes().size();
    }
    NodeId token;
    std::shared_ptr<Link> current = activeLink(token);
    if (!current) return answerGathered(reads, Error::fromStatus(status::BadServerNotConnected));
    fillHeader(request.requestHeader, token);
    Encoder body;
    body.reserve(kReadHeaderRoom + sizeof(int32_t) + bytes);
    encodeMessage(body, request);
    if (!body.ok()) return answerGathered(reads, body.error());
    current->requestAsync(
        body.bytes(), requestDeadline(config),
        [gather = gatherReads, reads = std::move(reads), items](Result<ReceivedMessage> reply) mutable {
          auto results = readResults(responseOf<ReadResponse>(std::move(reply)), items);
          if (!results.ok() && reads.size() > 1 && refusedForSize(results.error())) {
            *gather = false;
          }
          answerGathered(reads, std::move(results));
        });
  }

  Result<std::shared_ptr<Link>> openLink() {
    auto opened = Link::open(config, policy, config.requestTimeout, &cancel, progress);
    if (!opened.ok()) return opened.error();
    {
      std::lock_guard lock(mutex);
      if (!closing) {
        connecting = *opened;
        return opened;
      }
    }
    (*opened)->fail();  // a link's callbacks never run under our lock
    return eofError();
  }

  Error activate(Link& on, SessionState& s) {
    auto request = buildActivateSessionRequest(config, on.channel().policy(), config.securityMode, s);
    if (!request.ok()) return request.error();
    auto reply = callOn<ActivateSessionResponse>(on, std::move(*request), s.authenticationToken);
    if (!reply.ok()) return reply.error();
    s.serverNonce = reply->serverNonce.data;
    return {};
  }

  // Keeps `s` as the session the server holds for this client, on `on`.
  void keep(const SessionState& s, std::shared_ptr<Link> on) {
    std::shared_ptr<Link> previous;  // ended outside the lock
    std::lock_guard lock(mutex);
    session = s;
    previous = std::exchange(sessionLink, std::move(on));
  }

  // Forgets `s` once the server has closed it.
  void forget(const SessionState& s) {
    std::shared_ptr<Link> previous;  // ended outside the lock
    std::lock_guard lock(mutex);
    if (!session || session->authenticationToken != s.authenticationToken) return;
    session.reset();
    previous = std::move(sessionLink);
  }

  // CreateSession and ActivateSession on `on`. The new session is kept from
  // its creation on; one whose activation fails is closed.
  Result<SessionState> createSession(const std::shared_ptr<Link>& on) {
    const SecurityPolicy& channelPolicy = on->channel().policy();
    auto nonce = channelPolicy.generateNonce();
    if (!nonce.ok()) return nonce.error();
    auto request = buildCreateSessionRequest(config, channelPolicy, *nonce);
    fillHeader(request.requestHeader, NodeId());
    auto body = encodeMessage(request);
    if (!body.ok()) return body.error();
    auto reply = on->request(*body, requestDeadline(config));
    if (!reply.ok()) return reply.error();
    if (reply->abort) return reply->abort;
    auto created = handleCreateSessionResponse(reply->body, channelPolicy, config.securityMode, *nonce);
    if (!created.ok()) return created.error();
    keep(*created, on);
    if (auto err = activate(*on, *created)) {
      if (closeSessionOn(*on, *created, requestDeadline(config))) forget(*created);
      return err;
    }
    keep(*created, on);
    return created;
  }

  Result<ServerInfo> readServerInfo(Link& on, const SessionState& s) {
    auto reply = callOn<ReadResponse>(on, buildServerInfoRead(), s.authenticationToken);
    if (!reply.ok()) return reply.error();
    return parseServerInfo(*reply);
  }

  // Whether the server answered the CloseSession.
  bool closeSessionOn(Link& on, const SessionState& s, Clock::time_point deadline) {
    if (!on.alive()) return false;
    return callOn<CloseSessionResponse>(on, CloseSessionRequest{}, s.authenticationToken, deadline).ok();
  }

  void publish(std::shared_ptr<Link> l, SessionState s, ServerInfo info, ConnectionEvent event) {
    l->setOnLost([this, raw = l.get()] { onLinkLost(raw); });
    // Ended outside the lock: their receivers may be taking it.
    std::shared_ptr<Link> previous, previousSessionLink;
    {
      std::lock_guard lock(mutex);
      previous = std::move(link);
      link = std::move(l);
      connecting.reset();
      session = std::move(s);
      previousSessionLink = std::exchange(sessionLink, link);
      serverInfo = std::move(info);
      lost = !link->alive();
      if (lost) nextAttempt = Clock::now();
      wake.notify_all();
      if (lost) return;
    }
    tell(event);
  }

  void onLinkLost(const Link* which) {
    {
      std::lock_guard lock(mutex);
      if (link.get() != which || lost) return;
      lost = true;
      nextAttempt = Clock::now();
      wake.notify_all();
    }
    tell(ConnectionEvent::Lost);
  }

  void tell(ConnectionEvent event) {
    if (config.onConnectionEvent) config.onConnectionEvent(event);
  }

  Error connectFirst() {
    PolicyCredentials credentials{config.clientCertificate, config.clientPrivateKeyPem, config.serverCertificate};
    auto made = makeSecurityPolicy(config.securityPolicyUri, credentials);
    if (!made.ok()) return made.error();
    bool noneMode = config.securityMode == MessageSecurityMode::None;
    if (config.securityMode == MessageSecurityMode::Invalid ||
        noneMode != (config.securityPolicyUri == kSecurityPolicyNoneUri)) {
      return statusError(status::BadSecurityModeRejected, "security mode does not fit the security policy");
    }
    policy = std::move(*made);
    auto l = openLink();
    if (!l.ok()) return l.error();
    auto s = createSession(*l);
    if (!s.ok()) {
      (*l)->close();
      return s.error();
    }
    auto info = readServerInfo(**l, *s);
    if (!info.ok()) {
      if (closeSessionOn(**l, *s, requestDeadline(config))) forget(*s);
      (*l)->close();
      return info.error();
    }
    publish(std::move(*l), std::move(*s), std::move(*info), ConnectionEvent::Connected);
    supervisor = std::thread([this] { supervise(); });
    return {};
  }

  // Opens a new link, re-activates the existing session on it, creates a
  // new session only when the server refuses, and reads the server's
  // namespaces and limits again. The session activated here is kept before
  // the next step, so a failure after it (the namespace read) leaves it to
  // be re-activated by the next try with the server's newest nonce.
  Error reconnect() {
    auto l = openLink();
    if (!l.ok()) return l.error();
    std::shared_ptr<Link> on = std::move(*l);
    std::optional<SessionState> s;
    {
      std::lock_guard lock(mutex);
      s = session;
    }
    bool reactivated = false;
    if (s) {
      auto err = activate(*on, *s);
      if (!err) {
        reactivated = true;
        keep(*s, on);
      } else if (!refusedByServer(err, *on)) {
        on->fail();
        return err;
      }
    }
    if (!reactivated) {
      auto created = createSession(on);
      if (!created.ok()) {
        on->fail();
        return created.error();
      }
      s = std::move(*created);
    }
    auto info = readServerInfo(*on, *s);
    if (!info.ok()) {
      on->fail();
      return info.error();
    }
    publish(std::move(on), std::move(*s), std::move(*info), ConnectionEvent::Reconnected);
    return {};
  }

  void renew(Link& on) {
    OpenSecureChannelRequest request;
    fillHeader(request.requestHeader, NodeId());
    request.requestType = SecurityTokenRequestType::Renew;
    request.requestedLifetime = config.secureChannelLifetimeMs;
    auto reply = on.renew(request, requestDeadline(config));
    if (!reply.ok() || reply->abort) on.fail();  // a channel that cannot renew is lost
  }

  // Renews the token when due and re-connects after a lost link, every
  // reconnectInterval, until close().
  void supervise() {
    std::unique_lock lock(mutex);
    while (!closing) {
      auto renewAt = (!lost && link) ? link->renewalTime() : std::nullopt;
      bool reconnectDue = lost && config.autoReconnect && Clock::now() >= nextAttempt;
      bool renewDue = renewAt && Clock::now() >= *renewAt;
      if (reconnectDue) {
        lock.unlock();
        Error err = reconnect();
        lock.lock();
        connecting.reset();
        if (err) nextAttempt = Clock::now() + config.reconnectInterval;
        continue;
      }
      if (renewDue) {
        auto current = link;
        lock.unlock();
        renew(*current);
        lock.lock();
        continue;
      }
      if (lost && config.autoReconnect) {
        wake.wait_until(lock, nextAttempt);
      } else if (renewAt) {
        wake.wait_until(lock, *renewAt);
      } else {
        wake.wait(lock);
      }
    }
  }

  // Closes the session on the link it is bound to, also one being set up
  // right now, then ends the links and the supervisor.
  void close(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    std::shared_ptr<Link> current, pending, boundTo;
    std::optional<SessionState> s;
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      closed = true;
      closing = true;
      current = link;
      pending = connecting;
      boundTo = sessionLink;
      s = session;
      wake.notify_all();
    }
    cancel = true;
    // A re-activation may be under way on the pending link: the server takes
    // requests of one link in order, so a CloseSession sent after it there
    // closes the session wherever the activation left it.
    std::shared_ptr<Link> target = (boundTo && boundTo->alive()) ? boundTo : pending;
    if (s && target) closeSessionOn(*target, *s, deadline);
    if (pending) pending->fail();  // ends a (re-)connection under way
    if (supervisor.joinable()) supervisor.join();
    if (current) current->close();
    std::lock_guard lock(mutex);
    link.reset();
    session.reset();
    sessionLink.reset();
  }
};

Client::Client(ClientConfig config) : impl_(std::make_shared<Impl>(std::move(config))) {}

Client::~Client() { close(); }

Error Client::connect() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->link || impl_->closed) return statusError(status::BadInvalidState, "connect called twice");
  }
  return impl_->connectFirst();
}

void Client::close(std::chrono::milliseconds timeout) { impl_->close(timeout); }

bool Client::connected() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->link && impl_->link->alive() && impl_->session && !impl_->lost;
}

Result<std::vector<DataValue>> Client::read(const std::vector<ReadValueId>& items, TimestampsToReturn timestamps,
                                            double maxAge) {
  ReadRequest request;
  request.maxAge = maxAge;
  request.timestampsToReturn = timestamps;
  request.nodesToRead = items;
  return readResults(impl_->call<ReadResponse>(std::move(request)), items.size());
}

void Client::readAsync(std::shared_ptr<const EncodedReadItems> items, TimestampsToReturn timestamps, ReadDone done) {
  if (!items) return done(statusError(status::BadNothingToDo, "no items to read"));
  GatheredRead read{std::move(items), std::move(done)};
  if (sendBurstOpen() && impl_->gatherReads->load(std::memory_order_relaxed)) {
    const uint32_t limit = operationLimits().maxNodesPerRead;
    const ReadBounds bounds{limit == 0 ? kMostGatheredNodes : std::min<size_t>(limit, kMostGatheredNodes),
                            kMostGatheredItemBytes};
    return gatherRead(impl_, timestamps, bounds, std::move(read));
  }
  std::vector<GatheredRead> alone;
  alone.push_back(std::move(read));
  impl_->sendReads(std::move(alone), timestamps);
}

Result<std::vector<StatusCode>> Client::write(const std::vector<WriteValue>& items) {
  WriteRequest request;
  request.nodesToWrite = items;
  auto reply = impl_->call<WriteResponse>(std::move(request));
  if (!reply.ok()) return reply.error();
  if (reply->results.size() != items.size()) return countMismatch("Write", reply->results.size(), items.size());
  return std::move(reply->results);
}

Result<std::vector<BrowseResult>> Client::browse(const std::vector<BrowseDescription>& nodes,
                                                 uint32_t maxReferencesPerNode) {
  BrowseRequest request;
  request.requestedMaxReferencesPerNode = maxReferencesPerNode;
  request.nodesToBrowse = nodes;
  auto reply = impl_->call<BrowseResponse>(std::move(request));
  if (!reply.ok()) return reply.error();
  if (reply->results.size() != nodes.size()) return countMismatch("Browse", reply->results.size(), nodes.size());
  return std::move(reply->results);
}

Result<std::vector<BrowseResult>> Client::browseNext(const std::vector<ByteString>& continuationPoints,
                                                     bool releaseContinuationPoints) {
  BrowseNextRequest request;
  request.releaseContinuationPoints = releaseContinuationPoints;
  request.continuationPoints = continuationPoints;
  auto reply = impl_->call<BrowseNextResponse>(std::move(request));
  if (!reply.ok()) return reply.error();
  if (reply->results.size() != continuationPoints.size()) {
    return countMismatch("BrowseNext", reply->results.size(), continuationPoints.size());
  }
  return std::move(reply->results);
}

std::vector<std::string> Client::namespaceArray() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->serverInfo.namespaceArray;
}

OperationLimits Client::operationLimits() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->serverInfo.operationLimits;
}

Client::ReceiverHeartbeat Client::receiverHeartbeat() const {
  return ReceiverHeartbeat{impl_->progress->running.load() > 0, impl_->progress->beats.load(std::memory_order_relaxed)};
}

void Client::observeReceiveRounds(std::shared_ptr<ReceiveRoundObserver> observer) {
  impl_->progress->roundObserver.store(std::move(observer));
}

Result<std::vector<EndpointDescription>> getEndpoints(const std::string& endpointUrl,
                                                      std::chrono::milliseconds timeout) {
  ClientConfig config;
  config.endpointUrl = endpointUrl;
  config.requestTimeout = timeout;
  config.autoReconnect = false;
  std::atomic<bool> never{false};
  auto link = Link::open(config, makeNonePolicy(), timeout, &never);
  if (!link.ok()) return link.error();
  GetEndpointsRequest request;
  request.requestHeader.timestamp = DateTime::now();
  request.requestHeader.timeoutHint = static_cast<uint32_t>(timeout.count());
  request.endpointUrl = endpointUrl;
  auto body = encodeMessage(request);
  if (!body.ok()) return body.error();
  auto reply = (*link)->request(*body, Link::Clock::now() + timeout + std::chrono::milliseconds(250));
  (*link)->close();
  auto response = responseOf<GetEndpointsResponse>(std::move(reply));
  if (!response.ok()) return response.error();
  return std::move(response->endpoints);
}

}  // namespace opcua
