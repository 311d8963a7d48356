// The gateway's one OPC UA session with the control system: node reads and
// writes, browsing, and the keep-alive that ends the process when the server
// is gone. Shared by every task; all operations may run at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "configs/global_config.h"
#include "data/opcua/node_access.h"
#include "data/opcua/secured_session.h"
#include "opcua/client.h"

namespace velmora {

class OpcuaClient : public NodeAccess {
 public:
  // Over a connected stack client; nullptr gives the test-mode client,
  // whose every operation fails with the not-connected status.
  explicit OpcuaClient(std::shared_ptr<opcua::Client> client);
  ~OpcuaClient() override;  // stops the keep-alive
  OpcuaClient(const OpcuaClient&) = delete;
  OpcuaClient& operator=(const OpcuaClient&) = delete;

  Result<std::vector<opcua::DataValue>> readValues(const std::vector<std::string>& nodeIds) override;
  void readValuesAsync(const ReadBatch& batch, ReadDone done) override;
  std::shared_ptr<void> sendTogether() override;
  Result<opcua::Variant> readValue(const std::string& nodeId) override;
  [[nodiscard]] std::pair<uint32_t, Error> writeValue(const std::string& nodeId, const opcua::Variant& value) override;
  Result<std::vector<uint32_t>> readArrayDimensions(const std::string& nodeID) override;
  using NodeAccess::browseNode;
  Result<NodeInfo> browseNode(const std::string& nodeID, int maxDepth, BrowseBudget& budget) override;

  // What the keep-alive does with its first failure (on its own thread).
  using KeepAliveLost = std::function<void(const Error&)>;

  // Reads the server's current time (i=2258) every `period`; the first failed
  // read, or one whose status is not Good, is handed to `onLost` and the
  // keep-alive ends.
  void startKeepAlive(std::chrono::milliseconds period, KeepAliveLost onLost);

  // The stack client; nullptr in test mode.
  const std::shared_ptr<opcua::Client>& client() const { return client_; }

  // Parses a node ID text: the standard notation, or "nsu=<namespace URI>;..."
  // (the URI percent-encoded) resolved against the server's namespace array.
  Result<opcua::NodeId> parseNodeId(const std::string& text) const;
  // Whether `text` names its namespace by URI, which a re-connection may
  // move: only a text that starts with "nsu=" does ("ns=3;s=Pump_nsu=2" is a
  // string identifier in namespace 3).
  static bool byNamespaceUri(std::string_view text) { return text.starts_with("nsu="); }

 private:
  struct NodeAttributes {
    std::string browseName;
    std::string displayName;
    uint32_t nodeClass = 0;
  };
  struct Walk;

  // One Read, split into as few requests as the server's MaxNodesPerRead allows.
  // The Value attributes of `nodeIds`, as read items.
  Result<std::vector<opcua::ReadValueId>> valueItems(const std::vector<std::string>& nodeIds) const;
  // What ReadValues makes of the read's outcome: the first value's bad
  // status is the read's error.
  // `nodeIds` name the nodes in the debug line.
  template <class NodeIds>
  static Result<std::vector<opcua::DataValue>> checkValues(const NodeIds& nodeIds,
                                                           Result<std::vector<opcua::DataValue>> results);
  template <class NodeIds>
  static Error checkFirstValue(const NodeIds& nodeIds, std::span<const opcua::DataValue> results);
  // read() counts each read for the metrics: good when it came back and no
  // value in it has a bad status.
  Result<std::vector<opcua::DataValue>> read(const std::vector<opcua::ReadValueId>& items,
                                             opcua::TimestampsToReturn timestamps);
  Result<std::vector<opcua::DataValue>> readInParts(const std::vector<opcua::ReadValueId>& items,
                                                    opcua::TimestampsToReturn timestamps);
  static bool readGood(std::span<const opcua::DataValue> results);
  Result<NodeAttributes> readNodeAttributes(const opcua::NodeId& nodeId);
  void browseNodeRecursive(NodeInfo& parent, int currentDepth, int maxDepth, Walk& walk);
  // The references of one node for one reference type, continuations
  // included; `failed` also when the walk's budget is overdrawn.
  std::vector<opcua::ReferenceDescription> collectReferences(const opcua::NodeId& nodeId, uint32_t referenceType,
                                                             const NodeInfo& parent, bool quiet, Walk& walk,
                                                             bool& failed);
  void keepAliveLoop(std::chrono::milliseconds period, const KeepAliveLost& onLost);
  Error keepAliveRead();

  std::shared_ptr<opcua::Client> client_;

  std::mutex keepAliveMutex_;
  std::condition_variable keepAliveWake_;
  bool stopping_ = false;
  std::thread keepAlive_;
};

struct OpcuaClientOptions {
  std::chrono::milliseconds keepAlivePeriod = std::chrono::seconds(25);
  // Gets the keep-alive's failure (the start-up makes it a stop with the
  // error at fatal level). Empty: no keep-alive.
  OpcuaClient::KeepAliveLost onKeepAliveLost;
};

// Opens the process's OPC UA session from `config`, with `secured` (from
// prepareSecuredSettings) when opcua_tls_enabled is on. In test mode it
// returns a client without a session and touches no network. A failed
// connect is returned (the start-up ends with status 2); the session is closed
// when the process ends on purpose.
Result<std::shared_ptr<OpcuaClient>> connectOpcuaClient(const GlobalConfig& config,
                                                        const std::optional<SecuredSettings>& secured,
                                                        const OpcuaClientOptions& options = {});

// The secured settings of `config`: prepareSecuredSettings when
// opcua_tls_enabled is on outside test mode, none otherwise (an error ends
// the start-up with status 1).
Result<std::optional<SecuredSettings>> securedSettingsFor(const GlobalConfig& config);

// SecuredSettingsFor, then ConnectOpcuaClient; the first error of either.
Result<std::shared_ptr<OpcuaClient>> newOpcuaClient(const GlobalConfig& config, const OpcuaClientOptions& options = {});

// "opc.tcp://%s:%s"; an empty address is "localhost", an empty port "4840".
std::string opcuaEndpointUrl(const GlobalConfig& config);

}  // namespace velmora
