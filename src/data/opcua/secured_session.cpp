// The secured path of NewOpcuaClient, with the fixed values of the process:
// the trust list in the configuration directory, "cert.pem" and "key.pem" in
// the working directory.
#include "data/opcua/secured_session.h"

#include "configs/config_paths.h"
#include "data/crypto/secured_settings.h"

namespace velmora {

Result<SecuredSettings> prepareSecuredSettings(const std::string& endpointUrl, const std::string& userName,
                                               const std::string& password) {
  SecuredSessionInputs inputs;
  inputs.userName = userName;
  inputs.password = password;
  inputs.configDir = defaultConfigPaths().configDir;
  return prepareSecuredSettings(endpointUrl, inputs);
}

}  // namespace velmora
