/*
 * Computes what the client sends and checks when it opens a session. The CreateSession response
 * becomes a SessionState, whose nonce, certificate and endpoints feed the ActivateSession request;
 * the activation response then replaces the nonce for the next activation. Signatures use the
 * channel's policy, while a password may be encrypted under a different one chosen for the token.
 * Failures come back as errors, and a CreateSession response that fails a check yields no state.
 */
#include "session/session.h"

#include <algorithm>

#include "crypto/certificate.h"
#include "services/message.h"
#include "transport/status_error.h"

namespace opcua {
namespace {

// Joins certificate and nonce into the bytes to sign or verify. The order matters: the peer must
// build the identical sequence.
Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out(a);
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// The server nonce must be at least 32 bytes when the channel is secured.
constexpr size_t kMinSessionNonceLength = 32;

// The first user-token policy of `type` on the server's endpoint of the
// configured security policy and mode; an endpoint at the configured URL
// wins over one at another URL. nullptr when there is none.
const UserTokenPolicy* announcedTokenPolicy(const ClientConfig& config, const SessionState& session,
                                            UserTokenType type) {
  // Remembers the first match at another URL while the search goes on. If endpoint 1 at another
  // URL offers "u1" and endpoint 2 at the configured URL offers "u2", the result is "u2"; if
  // endpoint 2 lacks the type, it is "u1". The pointer refers into session.serverEndpoints and
  // lasts only as long as that vector is unchanged.
  const UserTokenPolicy* elsewhere = nullptr;
  for (const auto& endpoint : session.serverEndpoints) {
    if (endpoint.securityPolicyUri != config.securityPolicyUri || endpoint.securityMode != config.securityMode) {
      continue;
    }
    for (const auto& token : endpoint.userIdentityTokens) {
      if (token.tokenType != type) continue;
      if (endpoint.endpointUrl == config.endpointUrl) return &token;
      if (elsewhere == nullptr) elsewhere = &token;
      // Leaves the token loop only: one endpoint contributes its first token of the type, and the
      // next endpoint is still examined.
      break;
    }
  }
  return elsewhere;
}

struct TokenPolicy {
  std::string policyId;
  std::string securityPolicyUri;  // empty: the channel's
};

// The identity's token policy: its own when it names one, else the one the
// session's endpoint announces for its type.
TokenPolicy tokenPolicyOf(const ClientConfig& config, const SessionState& session) {
  const Identity& identity = config.identity;
  // An explicit policy ID bypasses the server's list, and the token's security policy then comes
  // from the identity as well.
  if (!identity.policyId.empty()) return {identity.policyId, identity.tokenSecurityPolicyUri};
  const UserTokenType type =
      identity.kind == Identity::Kind::Anonymous ? UserTokenType::Anonymous : UserTokenType::UserName;
  if (const UserTokenPolicy* announced = announcedTokenPolicy(config, session, type)) {
    // The ID and the security policy are taken as a pair from the server, so the identity's
    // tokenSecurityPolicyUri does not apply here, even when the announced one is empty.
    return {announced->policyId, announced->securityPolicyUri};
  }
  return {"", identity.tokenSecurityPolicyUri};
}

}  // namespace

std::string announcedApplicationUri(const ClientConfig& config) {
  if (!config.clientCertificate.empty()) {
    auto certificate = crypto::Certificate::parse(config.clientCertificate);
    // A certificate that fails to parse is no error here; the configured URI is used as if it
    // carried none.
    if (certificate.ok() && !certificate->applicationUri().empty()) return certificate->applicationUri();
  }
  return config.applicationUri;
}

CreateSessionRequest buildCreateSessionRequest(const ClientConfig& config, const SecurityPolicy& policy,
                                               const Bytes& clientNonce) {
  CreateSessionRequest request;
  request.clientDescription.applicationUri = announcedApplicationUri(config);
  request.clientDescription.productUri = config.productUri;
  request.clientDescription.applicationName = LocalizedText{config.locale, config.applicationName};
  request.clientDescription.applicationType = ApplicationType::Client;
  request.endpointUrl = config.endpointUrl;
  request.sessionName = config.sessionName;
  // An empty nonce is sent as a null ByteString, not as one of length zero; the certificate below
  // is treated alike.
  request.clientNonce = ByteString{clientNonce, clientNonce.empty()};
  const Bytes& certificate = policy.localCertificate();
  request.clientCertificate = ByteString{certificate, certificate.empty()};
  request.requestedSessionTimeout = static_cast<double>(config.sessionTimeoutMs);
  request.maxResponseMessageSize = config.maxMessageSize;
  return request;
}

Result<SessionState> handleCreateSessionResponse(std::span<const uint8_t> body, const SecurityPolicy& policy,
                                                 MessageSecurityMode mode, const Bytes& clientNonce) {
  auto response = decodeResponse<CreateSessionResponse>(body);
  if (!response.ok()) return response.error();
  SessionState session;
  session.sessionId = response->sessionId;
  session.authenticationToken = response->authenticationToken;
  session.serverNonce = response->serverNonce.data;
  session.serverCertificate = response->serverCertificate.data;
  session.revisedTimeoutMs = response->revisedSessionTimeout;
  session.serverEndpoints = std::move(response->serverEndpoints);
  // The state is already filled in, so mode None returns it here; the checks below need a secured
  // channel.
  if (mode == MessageSecurityMode::None) return session;

  if (session.serverNonce.size() < kMinSessionNonceLength) {
    return statusError(status::BadNonceInvalid,
                       "server nonce of " + std::to_string(session.serverNonce.size()) + " bytes");
  }
  const Bytes& channelCertificate = policy.remoteCertificate();
  const Bytes& announced = session.serverCertificate;
  // Compares a prefix, so a certificate chain that starts with the channel's certificate is
  // accepted. The size test comes first because std::equal would otherwise read past the end of a
  // shorter one.
  if (announced.size() < channelCertificate.size() ||
      !std::equal(channelCertificate.begin(), channelCertificate.end(), announced.begin())) {
    return statusError(status::BadCertificateInvalid, "the session's server certificate is not the channel's");
  }
  const SignatureData& signature = response->serverSignature;
  if (!policy.acceptsSignatureAlgorithmUri(signature.algorithm)) {
    return statusError(status::BadApplicationSignatureInvalid,
                       "server signature algorithm \"" + signature.algorithm + "\"");
  }
  // The server signed our certificate followed by our nonce, so clientNonce must be the one sent
  // in the request. asymVerify returns an Error that tests true on failure.
  if (auto err = policy.asymVerify(concat(policy.localCertificate(), clientNonce), signature.signature.data)) {
    return statusError(status::BadApplicationSignatureInvalid, err.message());
  }
  return session;
}

Result<UserNameIdentityToken> makeUserNameToken(const Identity& identity, const SecurityPolicy& tokenPolicy,
                                                const Bytes& serverNonce) {
  UserNameIdentityToken token;
  token.policyId = identity.policyId;
  token.userName = identity.userName;
  Bytes password(identity.password.begin(), identity.password.end());
  // A policy without an encryption algorithm sends the password bytes as they are, and
  // encryptionAlgorithm stays empty to say so.
  if (tokenPolicy.asymmetricEncryptionAlgorithmUri().empty()) {
    token.password = ByteString{std::move(password), false};
    return token;
  }
  if (serverNonce.empty()) {
    return statusError(status::BadNonceInvalid, "no server nonce to encrypt the password with");
  }
  // Counts password and nonce but not the four length bytes, written lowest byte first. An 8-byte
  // password with a 32-byte nonce gives 40, stored as 28 00 00 00 in hex, and a secret of 44
  // bytes.
  auto length = static_cast<uint32_t>(password.size() + serverNonce.size());
  Bytes secret{static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length >> 16),
               static_cast<uint8_t>(length >> 24)};
  secret.insert(secret.end(), password.begin(), password.end());
  secret.insert(secret.end(), serverNonce.begin(), serverNonce.end());
  auto encrypted = tokenPolicy.asymEncrypt(secret);
  std::fill(secret.begin(), secret.end(), 0);
  std::fill(password.begin(), password.end(), 0);
  if (!encrypted.ok()) return encrypted.error();
  token.password = ByteString{std::move(*encrypted), false};
  token.encryptionAlgorithm = std::string(tokenPolicy.asymmetricEncryptionAlgorithmUri());
  return token;
}

Result<ActivateSessionRequest> buildActivateSessionRequest(const ClientConfig& config, const SecurityPolicy& policy,
                                                           MessageSecurityMode mode, const SessionState& session) {
  ActivateSessionRequest request;
  if (mode != MessageSecurityMode::None) {
    // Covers the server certificate exactly as announced, then the latest nonce. After a
    // reactivation that is the nonce kept by handleActivateSessionResponse.
    auto signature = policy.asymSign(concat(session.serverCertificate, session.serverNonce));
    if (!signature.ok()) return signature.error();
    request.clientSignature.algorithm = std::string(policy.asymmetricSignatureAlgorithmUri());
    request.clientSignature.signature = ByteString{std::move(*signature), false};
  } else {
    request.clientSignature.signature.isNull = true;
  }
  request.localeIds = {config.locale};
  request.userTokenSignature.signature.isNull = true;

  const Identity& identity = config.identity;
  const TokenPolicy chosen = tokenPolicyOf(config, session);
  // An anonymous token has nothing to encrypt, so no token security policy is resolved for it.
  if (identity.kind == Identity::Kind::Anonymous) {
    request.userIdentityToken = toExtensionObject(AnonymousIdentityToken{chosen.policyId});
    return request;
  }
  // An empty URI means the channel's policy. A token policy with its own URI lets the password be
  // encrypted even when the channel runs without security.
  const std::string tokenUri = chosen.securityPolicyUri.empty() ? std::string(policy.uri()) : chosen.securityPolicyUri;
  // Owns a policy made just for the token; tokenPolicy points into it, so it must outlive the
  // makeUserNameToken call.
  std::unique_ptr<SecurityPolicy> owned;
  const SecurityPolicy* tokenPolicy = &policy;
  if (tokenUri != policy.uri()) {
    // Encryption needs the server's certificate; the configured one stands in when the session
    // response carried none.
    Bytes serverCertificate = session.serverCertificate.empty() ? config.serverCertificate : session.serverCertificate;
    auto made = makeSecurityPolicy(
        tokenUri, PolicyCredentials{config.clientCertificate, config.clientPrivateKeyPem, serverCertificate});
    if (!made.ok()) return made.error();
    owned = std::move(*made);
    tokenPolicy = owned.get();
  }
  auto token = makeUserNameToken(identity, *tokenPolicy, session.serverNonce);
  if (!token.ok()) return token.error();
  // makeUserNameToken copied the identity's own policy ID, which may be empty; the chosen one
  // replaces it before the token is wrapped.
  token->policyId = chosen.policyId;
  request.userIdentityToken = toExtensionObject(*token);
  return request;
}

Error handleActivateSessionResponse(std::span<const uint8_t> body, SessionState& session) {
  auto response = decodeResponse<ActivateSessionResponse>(body);
  if (!response.ok()) return response.error();
  // Stored only after the response decoded without an error, so a failed activation leaves the
  // previous nonce in place.
  session.serverNonce = response->serverNonce.data;
  return {};
}

}  // namespace opcua
