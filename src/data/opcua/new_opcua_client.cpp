// NewOpcuaClient: the unsecured (or secured) session of the process, its
// keep-alive, and closing the session when the process ends on purpose.
#include "data/opcua/client_description.h"
#include "data/opcua/opcua_client.h"
#include "data/opcua/secured_session.h"
#include "metrics/metrics.h"
#include "utils/logger/log.h"
#include "utils/process_exit.h"

namespace velmora {

namespace {

// Leaves time of the exit work's 1 s budget for the other exit work.
constexpr std::chrono::milliseconds kCloseOnExit(800);

void countConnectionEvent(opcua::ConnectionEvent event) {
  metrics::setOpcuaConnected(event != opcua::ConnectionEvent::Lost);
  if (event == opcua::ConnectionEvent::Reconnected) metrics::countOpcuaReconnect();
}

}  // namespace

std::string opcuaEndpointUrl(const GlobalConfig& config) {
  const std::string host = config.opcuaIpAddress.empty() ? "localhost" : config.opcuaIpAddress;
  const std::string port = config.opcuaPort.empty() ? "4840" : config.opcuaPort;
  return "opc.tcp://" + host + ":" + port;
}

Result<std::optional<SecuredSettings>> securedSettingsFor(const GlobalConfig& config) {
  if (!config.opcuaTlsEnabled || config.testMode) return std::optional<SecuredSettings>();
  auto prepared = prepareSecuredSettings(opcuaEndpointUrl(config), config.opcuaUsername, config.opcuaPassword);
  if (!prepared) return prepared.error();
  return std::optional<SecuredSettings>(std::move(*prepared));
}

Result<std::shared_ptr<OpcuaClient>> newOpcuaClient(const GlobalConfig& config, const OpcuaClientOptions& options) {
  auto secured = securedSettingsFor(config);
  if (!secured) return secured.error();
  return connectOpcuaClient(config, *secured, options);
}

Result<std::shared_ptr<OpcuaClient>> connectOpcuaClient(const GlobalConfig& config,
                                                        const std::optional<SecuredSettings>& secured,
                                                        const OpcuaClientOptions& options) {
  const std::string endpointUrl = opcuaEndpointUrl(config);
  if (config.testMode) return std::make_shared<OpcuaClient>(nullptr);

  opcua::ClientConfig clientConfig;
  clientConfig.endpointUrl = endpointUrl;
  clientConfig.applicationUri = kClientApplicationUri;
  clientConfig.applicationName = kClientApplicationName;
  clientConfig.productUri = kClientProductUri;
  clientConfig.sessionName = kClientSessionName;
  clientConfig.securityPolicyUri = opcua::kSecurityPolicyNoneUri;
  clientConfig.securityMode = opcua::MessageSecurityMode::None;
  // Anonymous; the client takes the policy ID of the endpoint's anonymous
  // token policy, which standard-strict servers require.
  clientConfig.identity = opcua::Identity{};
  if (secured) applySecuredSettings(*secured, clientConfig);
  clientConfig.onConnectionEvent = countConnectionEvent;

  auto client = std::make_shared<opcua::Client>(std::move(clientConfig));
  // Registered before connecting: a session that comes up while the process
  // is already ending is still closed.
  onProcessExit([weak = std::weak_ptr<opcua::Client>(client)] {
    if (auto c = weak.lock()) c->close(kCloseOnExit);
  });
  // A stop that comes meanwhile closes the client, which fails the connect:
  // the caller tells the two apart by processExiting().
  if (auto err = client->connect()) return err;
  log().infof("OPCUA connected");

  auto wrapper = std::make_shared<OpcuaClient>(std::move(client));
  wrapper->startKeepAlive(options.keepAlivePeriod, options.onKeepAliveLost);
  return wrapper;
}

}  // namespace velmora
