/*
 * Plays an OPC UA server for client tests, on one background thread that accepts a connection,
 * serves it to its end and then accepts the next. Received bytes are cut into chunks, gathered per
 * request ID until the final one, recorded by type and passed to answer(), whose reply decides
 * what is sent. Test threads control the server through atomics and through the state guarded by
 * mutex_. Writing has a mutex of its own in Connection, because delayed answers are sent from
 * separate threads.
 */
#include "client_fake_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "opcua/status_codes.h"
#include "secure_channel/chunk_security.h"
#include "services/attribute_messages.h"
#include "services/message.h"
#include "services/secure_channel_messages.h"
#include "services/session_messages.h"
#include "services/transport_messages.h"
#include "transport/frame_reader.h"

namespace opcua::testing {
namespace {

// Used in each chunk and token the server issues. The client test that forges a chunk writes the
// same 7 into its header, so the two must change together.
constexpr uint32_t kChannelId = 7;

template <class T>
Bytes encoded(const T& message) {
  auto bytes = encodeMessage(message);
  if (!bytes.ok()) throw std::runtime_error("fake server: " + bytes.error().message());
  return std::move(*bytes);
}

Bytes fault(uint32_t status) {
  ServiceFault f;
  f.responseHeader.serviceResult = StatusCode{status};
  return encoded(f);
}

// send may take only part of the data, so the loop resumes at the first unsent byte. MSG_NOSIGNAL
// turns a write to a closed connection into an error; the default SIGPIPE would end the test
// process.
bool writeAll(int fd, ByteView bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Matches these four nodes in this order and nothing else, because the answer is built by
// position. The size check also keeps the indexing in range.
bool isServerInfoRead(const ReadRequest& request) {
  static const uint32_t kIds[] = {2255, 11705, 11707, 11710};
  if (request.nodesToRead.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    if (request.nodesToRead[i].nodeId != NodeId(0, kIds[i])) return false;
  }
  return true;
}

// One client connection: framing, the channel and the answers.
class Connection {
 public:
  Connection(int fd, uint32_t sendChunkSize) : fd_(fd), sendChunkSize_(sendChunkSize) {
    keys_ = makeNonePolicy()->deriveKeys({}, {}).value();
  }
  // Delayed senders use this object and its descriptor, so they are joined before either goes
  // away. serve() destroys the connection before acceptLoop closes the descriptor; a pending delay
  // therefore holds up the end of the connection.
  ~Connection() {
    for (auto& t : delayed_) t.join();
  }

  void setSendChunkSize(uint32_t size) { sendChunkSize_ = size; }

  // The lock covers the whole message. Sequence numbers thus reach the wire in ascending order,
  // and the chunks of a delayed answer cannot mix with those of another.
  bool send(MessageType type, uint32_t requestId, ByteView body, uint32_t tokenId) {
    std::lock_guard lock(writeMutex_);
    // An Open response goes out as a single asymmetric chunk and is not split by size.
    if (type == MessageType::Open) {
      auto policy = makeNonePolicy();
      ChunkAddress at{MessageType::Open, ChunkType::Final, kChannelId, sequence_++, requestId};
      auto chunk = sealAsymmetricChunk(at, body, MessageSecurityMode::None, *policy);
      return chunk.ok() && writeAll(fd_, *chunk);
    }
    size_t per = maxSymmetricBodySize(MessageSecurityMode::None, *keys_, sendChunkSize_);
    size_t offset = 0;
    // With room for 8000 bytes, a body of 20000 leaves as 8000, 8000 and a final 4000. The test
    // stands at the end of the loop so that an empty body still sends one final chunk.
    do {
      size_t n = std::min(per, body.size() - offset);
      bool last = offset + n == body.size();
      ChunkAddress at{type, last ? ChunkType::Final : ChunkType::Intermediate, kChannelId, sequence_++, requestId};
      auto chunk = sealSymmetricChunk(at, tokenId, body.subspan(offset, n), MessageSecurityMode::None, *keys_);
      if (!chunk.ok() || !writeAll(fd_, *chunk)) return false;
      offset += n;
    } while (offset < body.size());
    return true;
  }

  // Intermediate chunks of a message that is never finished.
  bool sendStray(const FakeReply::Stray& stray, uint32_t tokenId) {
    std::lock_guard lock(writeMutex_);
    // Filled to the largest body a chunk can hold, so each stray chunk costs the client as much as
    // possible.
    const Bytes filler(maxSymmetricBodySize(MessageSecurityMode::None, *keys_, sendChunkSize_), 0x5A);
    for (size_t i = 0; i < stray.chunks; ++i) {
      ChunkAddress at{MessageType::Message, ChunkType::Intermediate, kChannelId, sequence_++, stray.requestId};
      auto chunk = sealSymmetricChunk(at, tokenId, filler, MessageSecurityMode::None, *keys_);
      if (!chunk.ok() || !writeAll(fd_, *chunk)) return false;
    }
    return true;
  }

  // Shares the lock but takes no sequence number; the bytes go out exactly as given.
  bool sendRaw(ByteView raw) {
    std::lock_guard lock(writeMutex_);
    return writeAll(fd_, raw);
  }

  // The body is moved into the thread because the caller's reply is gone by the time it is sent.
  // The token is the one in force when the answer was scheduled. A failed send is ignored, as the
  // client may have left meanwhile.
  void later(std::chrono::milliseconds delay, uint32_t requestId, Bytes body, uint32_t tokenId) {
    delayed_.emplace_back([this, delay, requestId, body = std::move(body), tokenId] {
      std::this_thread::sleep_for(delay);
      send(MessageType::Message, requestId, body, tokenId);
    });
  }

 private:
  int fd_;
  uint32_t sendChunkSize_;
  std::unique_ptr<ChannelKeys> keys_;
  std::mutex writeMutex_;
  // Guarded by writeMutex_ and shared by Open and ordinary chunks, which form one numbering.
  uint32_t sequence_ = 1;
  std::vector<std::thread> delayed_;
};

}  // namespace

FakeServer::FakeServer() : FakeServer(Options{}) {}

// Listening starts before the thread does, so port() and url() are valid as soon as the
// constructor returns, and a client may connect at once.
FakeServer::FakeServer(Options options) : options_(std::move(options)) {
  listen(0);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FakeServer::~FakeServer() { stop(); }

std::string FakeServer::url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }

void FakeServer::setHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

// Port 0 lets the system pick a free port; start() passes the earlier port to get the same address
// again.
void FakeServer::listen(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Remains of earlier connections can keep a port busy for a while; SO_REUSEADDR lets start()
  // bind it again straight after stop().
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    throw std::runtime_error("fake server: cannot listen");
  }
  // Reads back the port the system chose, which is unknown until after the bind.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  listenFd_ = fd;
}

// shutdown wakes the serving thread, which sees the end of the stream and returns. Closing stays
// with acceptLoop, so the descriptor is not pulled away while serve() still uses it.
void FakeServer::dropConnection() {
  int fd = connectionFd_.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

// Does nothing when already stopped, so the destructor may follow an explicit stop(). The flag is
// set before the connection is dropped, or the loop could accept another client; the listener is
// closed after the join, because the loop polls it until then.
void FakeServer::stop() {
  if (listenFd_ < 0) return;
  stopping_ = true;
  dropConnection();
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listenFd_);
  listenFd_ = -1;
}

void FakeServer::start() {
  if (listenFd_ >= 0) return;
  // Cleared before the thread starts, since acceptLoop would otherwise return at once. Sessions
  // and the received list carry over from before the stop.
  stopping_ = false;
  listen(port_);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

// nextSession_ is not reset, so a token from before never matches a session created later, and its
// owner is refused.
void FakeServer::forgetSessions() {
  std::lock_guard lock(mutex_);
  sessions_.clear();
}

size_t FakeServer::sessionsHeld() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

size_t FakeServer::mostSessionsHeld() const {
  std::lock_guard lock(mutex_);
  return mostSessions_;
}

std::vector<uint32_t> FakeServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

// Counts from the server's creation, not from this call: after one activation, waiting for the
// next means passing 2. The wait releases the mutex, so record() can go on.
bool FakeServer::waitFor(uint32_t typeId, size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return static_cast<size_t>(std::count(received_.begin(), received_.end(), typeId)) >= count;
  });
}

void FakeServer::record(uint32_t typeId) {
  std::lock_guard lock(mutex_);
  received_.push_back(typeId);
  changed_.notify_all();
}

void FakeServer::acceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    // The 50 ms limit bounds how long a stop goes unnoticed when no client connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    connectionFd_ = fd;
    serve(fd);
    // Withdrawn before the close, so that a later dropConnection() does not shut down an unrelated
    // descriptor that got the same number.
    connectionFd_ = -1;
    ::close(fd);
  }
}

// The handler is copied under the lock and called without it. It may therefore take its time or
// call the server's own methods, which lock the same mutex.
FakeReply FakeServer::answer(uint32_t typeId, ByteView body) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  if (handler) {
    if (auto reply = handler(typeId, body)) return std::move(*reply);
  }
  switch (typeId) {
    case CreateSessionRequest::kBinaryEncodingId: {
      CreateSessionResponse response;
      std::lock_guard lock(mutex_);
      // The first session has ID 1001 and token 1. The set holds tokens, because that is what
      // later requests carry in their header.
      uint32_t id = nextSession_++;
      sessions_.insert(id);
      mostSessions_ = std::max(mostSessions_, sessions_.size());
      response.sessionId = NodeId(1, 1000 + id);
      response.authenticationToken = NodeId(1, id);
      response.revisedSessionTimeout = 1200000;
      response.serverNonce = ByteString{Bytes(32, 0xAB), false};
      return FakeReply::respond(encoded(response));
    }
    case ActivateSessionRequest::kBinaryEncodingId: {
      auto request = decodeMessage<ActivateSessionRequest>(body);
      if (!request.ok()) return FakeReply::respond(fault(status::BadDecodingError));
      std::lock_guard lock(mutex_);
      // After forgetSessions() the old token ends here; this refusal is what makes a re-connecting
      // client create a new session.
      if (!sessions_.count(request->requestHeader.authenticationToken.numeric)) {
        return FakeReply::respond(fault(status::BadSessionIdInvalid));
      }
      ActivateSessionResponse response;
      response.serverNonce = ByteString{Bytes(32, 0xCD), false};
      return FakeReply::respond(encoded(response));
    }
    case CloseSessionRequest::kBinaryEncodingId: {
      auto request = decodeMessage<CloseSessionRequest>(body);
      // Closing an unknown session is answered like any other, as erasing a missing token has no
      // effect.
      if (request.ok()) {
        std::lock_guard lock(mutex_);
        sessions_.erase(request->requestHeader.authenticationToken.numeric);
      }
      return FakeReply::respond(encoded(CloseSessionResponse{}));
    }
    case ReadRequest::kBinaryEncodingId: {
      auto request = decodeMessage<ReadRequest>(body);
      // Other reads leave the switch and get the fault below, so a test that reads its own nodes
      // needs a handler.
      if (request.ok() && isServerInfoRead(*request)) {
        ReadResponse response;
        std::vector<Variant> names;
        for (const auto& n : options_.namespaces) names.push_back(Variant::scalar(n));
        DataValue namespaces;
        namespaces.hasValue = true;
        namespaces.value = Variant::array(BuiltinType::String, names);
        DataValue maxRead;
        maxRead.hasValue = true;
        maxRead.value = Variant::scalar(options_.maxNodesPerRead);
        DataValue missing;
        missing.hasStatus = true;
        missing.status = StatusCode{status::BadNodeIdUnknown};
        // One result per requested node, in request order: the namespaces, the read limit, then
        // two nodes reported as unknown.
        response.results = {namespaces, maxRead, missing, missing};
        return FakeReply::respond(encoded(response));
      }
      break;
    }
    default: break;
  }
  return FakeReply::respond(fault(status::BadServiceUnsupported));
}

// Any return ends the connection, whether after a read error, a malformed chunk, a failed write or
// a Close message. Token numbering and half-received messages are local, so each connection starts
// afresh.
void FakeServer::serve(int fd) {
  FrameReader reader(options_.receiveBufferSize);
  Connection connection(fd, options_.sendBufferSize);
  // Keyed by request ID, so that chunks of different requests may arrive interleaved.
  std::map<uint32_t, Bytes> partial;
  uint32_t tokenId = 0;
  auto keys = makeNonePolicy()->deriveKeys({}, {}).value();
  auto policy = makeNonePolicy();
  Bytes buffer(65536);
  while (!stopping_) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, 50);
    if (r == 0) continue;
    ssize_t n = r > 0 ? ::recv(fd, buffer.data(), buffer.size(), 0) : -1;
    if (n <= 0) return;
    reader.append(ByteView(buffer.data(), static_cast<size_t>(n)));
    // One recv may bring several chunks or only part of one; the loop takes out the complete ones
    // and goes back to the socket when none is left.
    for (;;) {
      auto chunk = reader.next();
      if (!chunk.ok()) return;
      if (!*chunk) break;
      const Bytes bytes((*chunk)->begin(), (*chunk)->end());
      auto header = parseChunkHeader(bytes, static_cast<uint32_t>(bytes.size()));
      if (!header.ok()) return;
      if (header->messageType == MessageType::Hello) {
        Decoder d(ByteView(bytes).subspan(kChunkHeaderSize));
        HelloMessage hello;
        decodeBody(d, hello);
        // A Hello has no encoding ID and is recorded as 0.
        record(0);
        // The smaller of the two limits applies: 65535 here and 8192 at the client give chunks of
        // at most 8192 bytes.
        uint32_t sendSize = std::min(options_.sendBufferSize, hello.receiveBufferSize);
        connection.setSendChunkSize(sendSize);
        AcknowledgeMessage ack{0, options_.receiveBufferSize, sendSize, options_.maxMessageSize,
                               options_.maxChunkCount};
        // Room for the header is kept at the front and filled in afterwards, since the header
        // contains the total size.
        Encoder e{Bytes(kChunkHeaderSize)};
        encodeBody(e, ack);
        Bytes out = e.take();
        writeChunkHeader(out, MessageType::Acknowledge, ChunkType::Final, static_cast<uint32_t>(out.size()));
        if (!connection.sendRaw(out)) return;
        continue;
      }
      if (header->messageType == MessageType::Open) {
        auto opened = openAsymmetricChunk(bytes, MessageSecurityMode::None, *policy);
        if (!opened.ok()) return;
        record(OpenSecureChannelRequest::kBinaryEncodingId);
        OpenSecureChannelResponse response;
        // The first Open gets token 1 and each renewal the next number. The increment happens
        // before send() reads tokenId, so later answers already use the new token.
        response.securityToken =
            ChannelSecurityToken{kChannelId, ++tokenId, DateTime::now(), options_.revisedLifetimeMs};
        if (!connection.send(MessageType::Open, opened->address.requestId, encoded(response), tokenId)) return;
        continue;
      }
      if (header->messageType == MessageType::Close) {
        record(CloseSecureChannelRequest::kBinaryEncodingId);
        return;
      }
      auto opened = openSymmetricChunk(bytes, MessageSecurityMode::None, *keys);
      if (!opened.ok()) return;
      Bytes& body = partial[opened->address.requestId];
      body.insert(body.end(), opened->body.begin(), opened->body.end());
      if (opened->address.chunkType != ChunkType::Final) continue;
      // body refers to the map entry, so its content is moved out before the entry is erased.
      Bytes message = std::move(body);
      uint32_t requestId = opened->address.requestId;
      partial.erase(requestId);
      auto typeId = peekMessageTypeId(message);
      if (!typeId.ok()) return;
      record(*typeId);
      FakeReply reply = answer(*typeId, message);
      switch (reply.kind) {
        case FakeReply::Kind::Silent: break;
        case FakeReply::Kind::Drop: return;
        case FakeReply::Kind::Raw:
          if (!connection.sendRaw(reply.raw)) return;
          break;
        case FakeReply::Kind::Respond:
          // Strays go out ahead of the answer, so the client has to get past them to reach it.
          for (const auto& stray : reply.strays) {
            if (!connection.sendStray(stray, tokenId)) return;
          }
          // A delayed answer leaves this loop free, so answers to later requests can overtake it.
          if (reply.delay.count() > 0) {
            connection.later(reply.delay, requestId, std::move(reply.body), tokenId);
          } else if (!connection.send(MessageType::Message, requestId, reply.body, tokenId)) {
            return;
          }
          break;
      }
    }
  }
}

}  // namespace opcua::testing
