/*
 * Maps a security policy URI to a new policy object by exact comparison, and reports an unknown
 * URI as an error rather than falling back to a weaker policy.
 */
#include <string>

#include "opcua/services.h"
#include "secure_channel/security_policy.h"
#include "transport/status_error.h"

namespace opcua {

Result<std::unique_ptr<SecurityPolicy>> makeSecurityPolicy(std::string_view uri, const PolicyCredentials& credentials) {
  // None needs no certificates or keys, so the credentials are ignored here.
  if (uri == kSecurityPolicyNoneUri) return makeNonePolicy();
  if (uri == kSecurityPolicyBasic256Sha256Uri) return makeBasic256Sha256Policy(credentials);
  if (uri == kSecurityPolicyAes128Sha256RsaOaepUri) return makeAes128Sha256RsaOaepPolicy(credentials);
  if (uri == kSecurityPolicyAes256Sha256RsaPssUri) return makeAes256Sha256RsaPssPolicy(credentials);
  return statusError(status::BadSecurityPolicyRejected, "unsupported security policy \"" + std::string(uri) + "\"");
}

}  // namespace opcua
