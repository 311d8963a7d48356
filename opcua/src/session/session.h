// The session's protocol steps, none of which touches a socket: building
// CreateSession and ActivateSession requests (with the client signature and
// the identity token) and checking their responses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "opcua/client.h"
#include "opcua/error.h"
#include "secure_channel/security_policy.h"
#include "services/session_messages.h"

namespace opcua {

// What the client keeps of its session between channels.
struct SessionState {
  NodeId sessionId;
  NodeId authenticationToken;
  Bytes serverNonce;        // the latest, for the next ActivateSession
  Bytes serverCertificate;  // DER, as the server announced it
  double revisedTimeoutMs = 0;
  // The endpoints the server announced at CreateSession: their user-token
  // policies give an identity without a policy ID its own.
  std::vector<EndpointDescription> serverEndpoints;
};

// CreateSession with `clientNonce` (from the channel's policy).
CreateSessionRequest buildCreateSessionRequest(const ClientConfig& config, const SecurityPolicy& policy,
                                               const Bytes& clientNonce);

// Checks a CreateSession response (its body): with security, the server
// nonce's length, the server certificate against the channel's, and the
// server's signature over our certificate and nonce.
Result<SessionState> handleCreateSessionResponse(std::span<const uint8_t> body, const SecurityPolicy& policy,
                                                 MessageSecurityMode mode, const Bytes& clientNonce);

// ActivateSession for `session` on the channel of `policy`: the client
// signature over the server's certificate and latest nonce (with security)
// and the identity token (a user-name password encrypted per the token's
// security policy, else the channel's). The token's policy ID is the
// identity's; when that is empty, the first user-token policy of the token's
// type on the session's endpoint (the server's endpoint of the configured
// security policy and mode, the one at the configured URL first) gives the
// policy ID and the token's security policy; empty only when the server
// advertises no such policy. Standard-strict servers refuse a token whose
// policy ID names none of the endpoint's policies.
Result<ActivateSessionRequest> buildActivateSessionRequest(const ClientConfig& config, const SecurityPolicy& policy,
                                                           MessageSecurityMode mode, const SessionState& session);

// Checks an ActivateSession response and keeps its new server nonce.
Error handleActivateSessionResponse(std::span<const uint8_t> body, SessionState& session);

// The user-name token, its password encrypted with `tokenPolicy` (clear when
// that is policy None): the secret is the length (UInt32), the password and
// the server nonce.
Result<UserNameIdentityToken> makeUserNameToken(const Identity& identity, const SecurityPolicy& tokenPolicy,
                                                const Bytes& serverNonce);

// The application URI to announce: the certificate's first URI when there is
// a client certificate that carries one, else the configured one.
std::string announcedApplicationUri(const ClientConfig& config);

}  // namespace opcua
