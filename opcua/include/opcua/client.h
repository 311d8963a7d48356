// The OPC UA client: one secure channel and one session, shared by all
// threads. Requests are sent under a lock and answered by one receiving
// thread that hands each response to its waiting caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "opcua/encoded_read_items.h"
#include "opcua/error.h"
#include "opcua/services.h"
#include "opcua/types.h"

namespace opcua {

struct Identity {
  enum class Kind { Anonymous, UserName } kind = Kind::Anonymous;
  // The token's user-token policy; empty: the first of the token's type on
  // the session's endpoint, as CreateSession announces it.
  std::string policyId;
  std::string userName;
  std::string password;  // never logged
  // Empty: the channel's policy encrypts the password. Where the endpoint's
  // policy gives the policyId, it gives this too.
  std::string tokenSecurityPolicyUri;
};

// A change of the session's usability, as the client sees it.
enum class ConnectionEvent {
  Connected,    // the first connect succeeded
  Lost,         // the channel broke; re-connection begins
  Reconnected,  // a re-connection made the session usable again
};

struct ClientConfig {
  std::string endpointUrl;  // opc.tcp://host:port
  std::string securityPolicyUri = kSecurityPolicyNoneUri;
  MessageSecurityMode securityMode = MessageSecurityMode::None;
  std::vector<uint8_t> clientCertificate;  // DER; empty without security
  std::string clientPrivateKeyPem;         // PEM; empty without security
  std::vector<uint8_t> serverCertificate;  // DER of the chosen endpoint
  Identity identity;

  // How the client names itself to the server; applications set their own.
  std::string applicationUri = "urn:opcua:client";
  std::string applicationName = "OPC UA client";
  std::string productUri = "urn:opcua:client";
  std::string sessionName = "opcua-client";
  std::string locale = "en-us";

  uint32_t secureChannelLifetimeMs = 3600000;
  std::chrono::milliseconds requestTimeout{10000};
  uint32_t sessionTimeoutMs = 20 * 60 * 1000;
  std::chrono::milliseconds reconnectInterval{5000};
  bool autoReconnect = true;
  // Told of each ConnectionEvent, on the client's own threads and outside its
  // lock; it must not call the client's services. May be empty.
  std::function<void(ConnectionEvent)> onConnectionEvent;

  // Local transport limits offered in Hello.
  uint32_t receiveBufferSize = 65535;
  uint32_t sendBufferSize = 65535;
  uint32_t maxMessageSize = 16 * 1024 * 1024;
  uint32_t maxChunkCount = 0;
};

// The server's OperationLimits (read at connect); 0 where the server
// publishes no limit. Callers split larger requests.
struct OperationLimits {
  uint32_t maxNodesPerRead = 0;
  uint32_t maxNodesPerWrite = 0;
  uint32_t maxNodesPerBrowse = 0;
};

// Told by a client's receiving thread when it begins and ends a round:
// handing over what one read from the connection brought, answering the
// requests whose time ran out, or answering every request of a channel that
// failed. The callbacks of readAsync that run on the receiving thread run
// inside a round, so a caller can do once per round what they give rise to
// (one write to another connection for the lot, say). Both run on the
// receiving thread and must not call the client's services.
class ReceiveRoundObserver {
 public:
  virtual ~ReceiveRoundObserver() = default;
  virtual void roundBegins() = 0;
  virtual void roundEnds() = 0;
};

class Client {
 public:
  explicit Client(ClientConfig config);
  ~Client();  // closes session and channel
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Opens channel and session, activates it and reads the namespace array.
  // Any failure closes everything and returns the error. A re-connection
  // re-activates the session on the new channel; whatever step of it fails,
  // the server holds at most one session of this client.
  Error connect();
  // Closes session and channel (bounded by `timeout`), also a session that a
  // connect or re-connection under way on another thread is setting up;
  // stops re-connection.
  void close(std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));
  bool connected() const;

  // Services. Safe to call from many threads at once. A request not answered
  // within the request time-out plus 250 ms fails with BadTimeout; without a
  // channel with BadServerNotConnected; a channel lost while waiting, "EOF".
  // A bad service result comes back as that status's error.
  Result<std::vector<DataValue>> read(const std::vector<ReadValueId>& items, TimestampsToReturn timestamps,
                                      double maxAge = 0);
  // read() without waiting: `done` gets the same outcome on the client's
  // receiving thread, or at once on this thread when the request cannot be
  // sent. `done` must not call the client's services itself.
  // The items are shared, not copied, and were encoded once: a list read
  // again and again is built once. Inside a SendBurst (opcua/send_burst.h)
  // the reads this thread starts are gathered into as few Read requests as
  // the server's MaxNodesPerRead (and at most 1,000 nodes and 64 KiB of
  // items) allow; each `done` still gets its own results. A gathered Read
  // that the server refuses for its size ends gathering for this client.
  // A waiting service call on the same thread sends the gathered reads first.
  // The results are valid until `done` returns.
  using ReadDone = std::function<void(Result<std::span<const DataValue>>)>;
  void readAsync(std::shared_ptr<const EncodedReadItems> items, TimestampsToReturn timestamps, ReadDone done);
  Result<std::vector<StatusCode>> write(const std::vector<WriteValue>& items);
  Result<std::vector<BrowseResult>> browse(const std::vector<BrowseDescription>& nodes,
                                           uint32_t maxReferencesPerNode = 0);
  Result<std::vector<BrowseResult>> browseNext(const std::vector<ByteString>& continuationPoints,
                                               bool releaseContinuationPoints = false);

  // The server's namespace array, read at connect (and again after each
  // re-connection).
  std::vector<std::string> namespaceArray() const;
  OperationLimits operationLimits() const;

  // The receiving thread's progress, for a supervisor that must tell a hung
  // client from a quiet one. Never blocks.
  struct ReceiverHeartbeat {
    // Whether a receiving thread runs: none before connect, after close and
    // while a lost channel is being re-connected.
    bool receiving = false;
    // Grows each time the receiving thread goes round its loop: at least
    // once a second while it runs, idle or not, and not while it is held up
    // (in a callback of readAsync, say).
    uint64_t beats = 0;
  };
  ReceiverHeartbeat receiverHeartbeat() const;

  // Tells `observer` of every receiving round from the next one on
  // (nullptr: nobody). It is kept until replaced or the client is gone.
  void observeReceiveRounds(std::shared_ptr<ReceiveRoundObserver> observer);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;  // shared with reads gathered in a SendBurst
};

// Fetches the server's endpoints over a temporary unsecured connection.
Result<std::vector<EndpointDescription>> getEndpoints(
    const std::string& endpointUrl, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

}  // namespace opcua
