#include <string>

#include "opcua/services.h"
#include "secure_channel/security_policy.h"
#include "transport/status_error.h"

namespace opcua {

Result<std::unique_ptr<SecurityPolicy>> makeSecurityPolicy(std::string_view uri,
                                                           const PolicyCredentials& credentials) {
  if (uri == kSecurityPolicyNoneUri) return makeNonePolicy();
  if (uri == kSecurityPolicyBasic256Sha256Uri) return makeBasic256Sha256Policy(credentials);
  return statusError(status::BadSecurityPolicyRejected, "unsupported security policy \"" + std::string(uri) + "\"");
}

}  // namespace opcua
