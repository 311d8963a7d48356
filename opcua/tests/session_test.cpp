// Session steps without a socket: CreateSession/ActivateSession contents and
// checks with the real Basic256Sha256 policy on both sides, identity tokens,
// and the server information read at connect.
#include "session/session.h"

#include <gtest/gtest.h>

#include "crypto_test_identity.h"
#include "opcua/status_codes.h"
#include "services/message.h"
#include "session/server_info.h"
#include "transport/status_error.h"

namespace opcua {
namespace {

using crypto::testing::testClientIdentity;
using crypto::testing::testServerIdentity;

// Runs the client's half of the OPC UA session handshake in memory, with the tests playing the
// server. Requests come straight from the builders as structs. Responses are filled in by hand,
// encoded, and passed to the handler, which decodes and checks them. Where security is on, a
// client policy and a mirrored server policy are built from the same two test identities, so what
// one side signs or encrypts the other can verify or decrypt. The nonce and certificate that
// CreateSession yields feed ActivateSession through SessionState, which several tests fill
// directly to start at the second step.
struct Sides {
  std::unique_ptr<SecurityPolicy> client;
  std::unique_ptr<SecurityPolicy> server;
};

// The two policies mirror each other: own certificate, own private key, then the peer's
// certificate. Swapping the first and last entry on one side would make it sign with one key while
// announcing another's certificate.
Sides secured() {
  const auto& c = testClientIdentity();
  const auto& s = testServerIdentity();
  return {makeBasic256Sha256Policy({c.certificateDer, c.privateKeyPem, s.certificateDer}).value(),
          makeBasic256Sha256Policy({s.certificateDer, s.privateKeyPem, c.certificateDer}).value()};
}

// Uses the same identities as secured(), so a policy from there and this config describe one
// channel. Change both together, or the certificate a request announces no longer belongs to the
// key that signs it. The user identity stays at its default; tests that need a user name set it
// themselves.
ClientConfig securedConfig() {
  ClientConfig config;
  config.endpointUrl = "opc.tcp://plc:4840";
  config.securityPolicyUri = kSecurityPolicyBasic256Sha256Uri;
  config.securityMode = MessageSecurityMode::SignAndEncrypt;
  config.clientCertificate = testClientIdentity().certificateDer;
  config.clientPrivateKeyPem = testClientIdentity().privateKeyPem;
  config.serverCertificate = testServerIdentity().certificateDer;
  return config;
}

// The order of the arguments matters: signatures here cover certificate then nonce, and the
// password block ends with the nonce. The first argument is copied, so neither input changes.
Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out(a);
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

TEST(SessionTest, CreateSessionAnnouncesTheCertificatesUriAndOurSettings) {
  Sides sides = secured();
  // The parentheses give 32 bytes of value 9; braces would give a list of two bytes, 32 and 9.
  Bytes nonce(32, 9);
  auto request = buildCreateSessionRequest(securedConfig(), *sides.client, nonce);
  EXPECT_EQ(request.clientDescription.applicationUri, "urn:test:client") << "the certificate's first URI";
  EXPECT_EQ(request.clientDescription.applicationType, ApplicationType::Client);
  EXPECT_EQ(request.clientCertificate.data, testClientIdentity().certificateDer);
  EXPECT_EQ(request.clientNonce.data, nonce);
  EXPECT_EQ(request.endpointUrl, "opc.tcp://plc:4840");
  // The timeout is in milliseconds, so 1200000 is 20 minutes.
  EXPECT_EQ(request.requestedSessionTimeout, 1200000.0);

  // With a default config there is no certificate to take a URI from, so the configured one is
  // announced. The certificate must then go out as a null byte string, which the encoding keeps
  // apart from an empty one.
  ClientConfig plain;
  auto unsecured = buildCreateSessionRequest(plain, *makeNonePolicy(), {});
  EXPECT_EQ(unsecured.clientDescription.applicationUri, plain.applicationUri);
  EXPECT_TRUE(unsecured.clientCertificate.isNull);
}

// The rejected responses differ from an accepted one in a single respect, so the status that comes
// back can be tied to that one check.
TEST(SessionTest, CreateSessionResponseIsCheckedUnderSecurity) {
  Sides sides = secured();
  Bytes clientNonce(32, 7);
  // Builds a complete, correctly signed response, lets the caller alter it, and returns the
  // encoded bytes. The parameter is generic because it receives both a plain lambda and the
  // std::function stored in a case.
  auto respond = [&](auto change) {
    CreateSessionResponse response;
    response.sessionId = NodeId(1, 5);
    response.authenticationToken = NodeId(1, 6);
    response.serverNonce = ByteString{Bytes(32, 3), false};
    response.serverCertificate = ByteString{testServerIdentity().certificateDer, false};
    response.serverSignature.algorithm = std::string(sides.server->asymmetricSignatureAlgorithmUri());
    // The server proves it holds its key by signing the client's certificate followed by the
    // client's nonce. The handler is given the same nonce below; with a different one even the
    // unaltered response would fail.
    response.serverSignature.signature =
        ByteString{sides.server->asymSign(concat(testClientIdentity().certificateDer, clientNonce)).value(), false};
    // Runs after signing and before encoding, so an alteration is never covered by a fresh
    // signature, and it reaches the handler as it would from the wire.
    change(response);
    return encodeMessage(response).value();
  };
  // The unaltered response has to pass first; otherwise the rejections below could come from a
  // mistake in the setup.
  auto good = handleCreateSessionResponse(respond([](auto&) {}), *sides.client, MessageSecurityMode::SignAndEncrypt,
                                          clientNonce);
  ASSERT_TRUE(good.ok()) << good.error().message();
  EXPECT_EQ(good->authenticationToken, NodeId(1, 6));
  EXPECT_EQ(good->serverNonce, Bytes(32, 3));

  struct Case {
    const char* name;
    std::function<void(CreateSessionResponse&)> change;
    uint32_t status;
  };
  // The first case cuts the nonce from 32 to 16 bytes; the second flips the lowest bit of
  // signature byte 10. In the certificate case the signature remains valid, because it covers the
  // client's certificate and not the server's, so the rejection has to come from comparing the
  // certificate with the one the policy was built for. In the last case the rest of the response
  // is good, yet the server's own status must reach the caller.
  const Case cases[] = {
      {"short server nonce", [](auto& r) { r.serverNonce.data.resize(16); }, status::BadNonceInvalid},
      {"signature over something else", [](auto& r) { r.serverSignature.signature.data[10] ^= 1; },
       status::BadApplicationSignatureInvalid},
      {"no signature", [](auto& r) { r.serverSignature = SignatureData{}; }, status::BadApplicationSignatureInvalid},
      {"another certificate", [](auto& r) { r.serverCertificate.data = testClientIdentity().certificateDer; },
       status::BadCertificateInvalid},
      {"bad service result", [](auto& r) { r.responseHeader.serviceResult = StatusCode{status::BadTooManyOperations}; },
       status::BadTooManyOperations},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result =
        handleCreateSessionResponse(respond(c.change), *sides.client, MessageSecurityMode::SignAndEncrypt, clientNonce);
    // Stops the test before error() is called on a result that holds a value. Being an ASSERT, it
    // also skips the remaining cases.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().status(), c.status) << result.error().message();
  }

  // Nonce, certificate and signature are all left unset, and the client nonce passed in is empty.
  // Any of the checks above would reject this if it ran under policy None.
  CreateSessionResponse unsignedResponse;
  auto unsecured = handleCreateSessionResponse(encodeMessage(unsignedResponse).value(), *makeNonePolicy(),
                                               MessageSecurityMode::None, {});
  EXPECT_TRUE(unsecured.ok()) << "no security, nothing to check";
}

// Unwraps the user-name token from the request's extension object, checking the type ID before
// reading the body as that type. It uses EXPECT because the ASSERT macros return without a value
// and so cannot stand in a function that returns a token. After a failed check the caller still
// gets a token, possibly with default fields.
UserNameIdentityToken userToken(const ActivateSessionRequest& request) {
  EXPECT_EQ(request.userIdentityToken.typeId, NodeId(0, UserNameIdentityToken::kBinaryEncodingId));
  Decoder d(request.userIdentityToken.body);
  UserNameIdentityToken token;
  decodeBody(d, token);
  EXPECT_TRUE(d.ok());
  return token;
}

TEST(SessionTest, ActivateSessionSignsAndEncryptsThePassword) {
  Sides sides = secured();
  ClientConfig config = securedConfig();
  config.identity.kind = Identity::Kind::UserName;
  config.identity.policyId = "username_basic256";
  config.identity.userName = "operator";
  config.identity.password = "s3cret";
  // Stands in for the outcome of CreateSession. The nonce enters both the client's signature and
  // the encrypted password, so the checks below reuse this object instead of repeating its bytes.
  SessionState session;
  session.serverNonce = Bytes(32, 0x44);
  session.serverCertificate = testServerIdentity().certificateDer;

  auto request = buildActivateSessionRequest(config, *sides.client, MessageSecurityMode::SignAndEncrypt, session);
  ASSERT_TRUE(request.ok()) << request.error().message();
  EXPECT_EQ(request->localeIds, std::vector<std::string>{"en-us"});
  // asymVerify returns an error that converts to true on failure, so EXPECT_FALSE here means the
  // signature verifies.
  EXPECT_FALSE(sides.server->asymVerify(concat(session.serverCertificate, session.serverNonce),
                                        request->clientSignature.signature.data))
      << "client signature over the server's certificate and nonce";

  UserNameIdentityToken token = userToken(*request);
  EXPECT_EQ(token.policyId, "username_basic256");
  EXPECT_EQ(token.userName, "operator");
  EXPECT_EQ(token.encryptionAlgorithm, "http://www.w3.org/2001/04/xmlenc#rsa-oaep");
  // OAEP padding is random, so the ciphertext differs from run to run. The test therefore decrypts
  // with the server's key and compares the plaintext.
  auto secret = sides.server->asymDecrypt(token.password.data);
  ASSERT_TRUE(secret.ok());
  // The leading four bytes are a little-endian length that counts what follows but not itself: 6
  // password bytes plus 32 nonce bytes give 38, so the whole block is 42 bytes.
  const Bytes expected = concat(Bytes{6 + 32, 0, 0, 0, 's', '3', 'c', 'r', 'e', 't'}, session.serverNonce);
  EXPECT_EQ(*secret, expected) << "length, password, server nonce";

  // The token's own policy None wins over the channel's: the password goes in clear.
  config.identity.tokenSecurityPolicyUri = kSecurityPolicyNoneUri;
  auto clear = buildActivateSessionRequest(config, *sides.client, MessageSecurityMode::SignAndEncrypt, session);
  ASSERT_TRUE(clear.ok());
  UserNameIdentityToken clearToken = userToken(*clear);
  // In clear, the field holds the six password bytes alone, with no length prefix and no nonce.
  EXPECT_EQ(clearToken.password.data, (Bytes{'s', '3', 'c', 'r', 'e', 't'}));
  EXPECT_TRUE(clearToken.encryptionAlgorithm.empty());

  // A token policy with encryption on an unsecured channel still encrypts.
  config.identity.tokenSecurityPolicyUri = kSecurityPolicyBasic256Sha256Uri;
  // The policy passed in cannot encrypt, so the builder has to obtain one for the token itself.
  // The plaintext must have the same layout as on a secured channel.
  auto overNone = buildActivateSessionRequest(config, *makeNonePolicy(), MessageSecurityMode::None, session);
  ASSERT_TRUE(overNone.ok()) << overNone.error().message();
  EXPECT_EQ(sides.server->asymDecrypt(userToken(*overNone).password.data).value(), expected);
}

// The password is encrypted under the token's security policy (the channel's
// when the token names none), and the token names that policy's algorithm.
TEST(SessionTest, PasswordIsEncryptedUnderTheTokensPolicy) {
  const std::string basic = kSecurityPolicyBasic256Sha256Uri;
  const std::string aes128 = kSecurityPolicyAes128Sha256RsaOaepUri;
  const std::string pss = kSecurityPolicyAes256Sha256RsaPssUri;
  const std::string oaepSha1 = "http://www.w3.org/2001/04/xmlenc#rsa-oaep";
  const std::string oaepSha256 = "http://opcfoundation.org/UA/security/rsa-oaep-sha2-256";
  // In the first two rows the token names no policy, so the decryptor equals the channel. In the
  // others they differ: for a Basic256Sha256 channel with a PSS token, the password is read under
  // the PSS policy while the signature still follows Basic256Sha256. Basic256Sha256 and Aes128
  // share one OAEP URI, so the algorithm column tells the PSS policy from the other two but not
  // those two from each other.
  struct Case {
    std::string channel;
    std::string token;      // the token's security policy URI; empty: the channel's
    std::string decryptor;  // the server's policy that reads the password
    std::string algorithm;
  } cases[] = {
      {pss, "", pss, oaepSha256},    {aes128, "", aes128, oaepSha1}, {pss, basic, basic, oaepSha1},
      {basic, pss, pss, oaepSha256}, {aes128, pss, pss, oaepSha256},
  };
  const auto& c = testClientIdentity();
  const auto& s = testServerIdentity();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.channel + " / token " + k.token);
    auto channel = makeSecurityPolicy(k.channel, {c.certificateDer, c.privateKeyPem, s.certificateDer});
    ASSERT_TRUE(channel.ok()) << channel.error().message();
    ClientConfig config = securedConfig();
    config.securityPolicyUri = k.channel;
    config.identity.kind = Identity::Kind::UserName;
    config.identity.policyId = "usernamePassword";
    config.identity.tokenSecurityPolicyUri = k.token;
    config.identity.userName = "operator";
    config.identity.password = "s3cret";
    SessionState session;
    session.serverNonce = Bytes(32, 0x44);
    session.serverCertificate = s.certificateDer;

    auto request = buildActivateSessionRequest(config, **channel, MessageSecurityMode::SignAndEncrypt, session);
    ASSERT_TRUE(request.ok()) << request.error().message();
    UserNameIdentityToken token = userToken(*request);
    EXPECT_EQ(token.encryptionAlgorithm, k.algorithm);
    // Built from the same keys as the channel but under the policy expected to read the password.
    // The policies' OAEP hashes can differ, and then decrypting under the wrong one fails.
    auto server = makeSecurityPolicy(k.decryptor, {s.certificateDer, s.privateKeyPem, c.certificateDer});
    ASSERT_TRUE(server.ok());
    auto secret = (*server)->asymDecrypt(token.password.data);
    ASSERT_TRUE(secret.ok()) << secret.error().message();
    EXPECT_EQ(*secret, concat(Bytes{6 + 32, 0, 0, 0, 's', '3', 'c', 'r', 'e', 't'}, session.serverNonce));
    // The client's signature is made with the channel's algorithm.
    auto serverChannel = makeSecurityPolicy(k.channel, {s.certificateDer, s.privateKeyPem, c.certificateDer});
    ASSERT_TRUE(serverChannel.ok());
    EXPECT_EQ(request->clientSignature.algorithm, (*serverChannel)->asymmetricSignatureAlgorithmUri());
    EXPECT_FALSE((*serverChannel)
                     ->asymVerify(concat(session.serverCertificate, session.serverNonce),
                                  request->clientSignature.signature.data));
  }
}

// The server's RSA-PSS signature in CreateSession is accepted under the
// standard algorithm URI and the name node-opcua gives it, and under no other.
TEST(SessionTest, PssServerSignatureAlgorithmNames) {
  const auto& c = testClientIdentity();
  const auto& s = testServerIdentity();
  const std::string pss = kSecurityPolicyAes256Sha256RsaPssUri;
  auto client = makeSecurityPolicy(pss, {c.certificateDer, c.privateKeyPem, s.certificateDer});
  auto server = makeSecurityPolicy(pss, {s.certificateDer, s.privateKeyPem, c.certificateDer});
  // If the client policy was built, the server's must be the one that failed, so its error is
  // shown. The streamed part is evaluated only when the assertion fails, so error() is not called
  // on two good results.
  ASSERT_TRUE(client.ok() && server.ok()) << (client.ok() ? server : client).error().message();
  const Bytes clientNonce(32, 0x21);
  struct Case {
    std::string algorithm;
    bool accepted;
  } cases[] = {
      {"http://opcfoundation.org/UA/security/rsa-pss-sha2-256", true},
      {"http://www.w3.org/2001/04/xmldsig-more#rsa-pss-sha256", true},
      {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256", false},
      {"", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.algorithm);
    CreateSessionResponse response;
    response.serverNonce = ByteString{Bytes(32, 0x33), false};
    response.serverCertificate = ByteString{s.certificateDer, false};
    response.serverSignature.algorithm = k.algorithm;
    // The signature is a genuine PSS signature in all four cases, so a rejection can come only
    // from the algorithm name.
    response.serverSignature.signature =
        ByteString{(*server)->asymSign(concat(c.certificateDer, clientNonce)).value(), false};
    auto session = handleCreateSessionResponse(encodeMessage(response).value(), **client,
                                               MessageSecurityMode::SignAndEncrypt, clientNonce);
    // A mismatch can go either way, so the message is read only if there is an error to read.
    EXPECT_EQ(session.ok(), k.accepted) << (session.ok() ? "" : session.error().message());
  }
}

// Sets just the four fields that choosing an identity token depends on here; the rest of the
// description keeps its defaults.
EndpointDescription endpointWith(std::string url, std::string policyUri, MessageSecurityMode mode,
                                 std::vector<UserTokenPolicy> tokens) {
  EndpointDescription endpoint;
  endpoint.endpointUrl = std::move(url);
  endpoint.securityPolicyUri = std::move(policyUri);
  endpoint.securityMode = mode;
  endpoint.userIdentityTokens = std::move(tokens);
  return endpoint;
}

TEST(SessionTest, IdentityTokensCarryThePolicyIdOfTheSessionsEndpoint) {
  const std::string none = kSecurityPolicyNoneUri;
  const std::string secured = kSecurityPolicyBasic256Sha256Uri;
  const UserTokenPolicy anonymous{"open62541-anonymous-policy-none#None", UserTokenType::Anonymous, "", "", ""};
  // The last field is the token's own security policy. Here it asks for Basic256Sha256, so the
  // password must be encrypted even though the session runs without security.
  const UserTokenPolicy userName{"username_basic256Sha256", UserTokenType::UserName, "", "", secured};
  const UserTokenPolicy otherAnonymous{"anonymous_2", UserTokenType::Anonymous, "", "", ""};
  struct Case {
    const char* name;
    Identity::Kind kind;
    std::string configured;  // the identity's own policy ID
    std::vector<EndpointDescription> endpoints;
    std::string policyId;
    std::string encryption;  // of a user-name token's password
  };
  // The first case puts a signed endpoint at the same URL in front, and it must be skipped because
  // the session is unsecured; in the endpoint that remains, the user-name policy is passed over
  // for its type. A matching URL beats list order, but an endpoint at another URL still serves
  // when nothing better exists. With no fitting policy the ID stays empty and the request is still
  // built. A configured ID wins over an advertised one.
  const std::vector<Case> cases = {
      {"anonymous on the unsecured endpoint",
       Identity::Kind::Anonymous,
       "",
       {endpointWith("opc.tcp://plc:4840", secured, MessageSecurityMode::Sign, {otherAnonymous}),
        endpointWith("opc.tcp://plc:4840", none, MessageSecurityMode::None, {userName, anonymous})},
       anonymous.policyId,
       ""},
      {"the endpoint at the dialled URL first",
       Identity::Kind::Anonymous,
       "",
       {endpointWith("opc.tcp://plc.local:4840", none, MessageSecurityMode::None, {otherAnonymous}),
        endpointWith("opc.tcp://plc:4840", none, MessageSecurityMode::None, {anonymous})},
       anonymous.policyId,
       ""},
      {"an endpoint at another URL",
       Identity::Kind::Anonymous,
       "",
       {endpointWith("opc.tcp://10.0.0.7:4840", none, MessageSecurityMode::None, {anonymous})},
       anonymous.policyId,
       ""},
      {"no anonymous policy advertised",
       Identity::Kind::Anonymous,
       "",
       {endpointWith("opc.tcp://plc:4840", none, MessageSecurityMode::None, {userName})},
       "",
       ""},
      {"no endpoints", Identity::Kind::Anonymous, "", {}, "", ""},
      {"the identity's own policy ID",
       Identity::Kind::Anonymous,
       "anon",
       {endpointWith("opc.tcp://plc:4840", none, MessageSecurityMode::None, {anonymous})},
       "anon",
       ""},
      {"user name with the endpoint's policy and its encryption",
       Identity::Kind::UserName,
       "",
       {endpointWith("opc.tcp://plc:4840", none, MessageSecurityMode::None, {anonymous, userName})},
       userName.policyId,
       "http://www.w3.org/2001/04/xmlenc#rsa-oaep"},
      {"user name without a policy advertised",
       Identity::Kind::UserName,
       "",
       {endpointWith("opc.tcp://plc:4840", none, MessageSecurityMode::None, {anonymous})},
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientConfig config;
    config.endpointUrl = "opc.tcp://plc:4840";
    // The channel is unsecured, but one case encrypts its password, and a policy that encrypts is
    // built from a client certificate and key as well as the server's certificate.
    config.clientCertificate = testClientIdentity().certificateDer;
    config.clientPrivateKeyPem = testClientIdentity().privateKeyPem;
    config.identity.kind = c.kind;
    config.identity.policyId = c.configured;
    config.identity.userName = "operator";
    config.identity.password = "s3cret";
    SessionState session;
    session.serverNonce = Bytes(32, 0x44);
    // The config names no server certificate in this test, so the key that encrypts the password
    // has to come from the one the session received.
    session.serverCertificate = testServerIdentity().certificateDer;
    session.serverEndpoints = c.endpoints;

    auto request = buildActivateSessionRequest(config, *makeNonePolicy(), MessageSecurityMode::None, session);
    ASSERT_TRUE(request.ok()) << request.error().message();
    if (c.kind == Identity::Kind::UserName) {
      UserNameIdentityToken token = userToken(*request);
      EXPECT_EQ(token.policyId, c.policyId);
      EXPECT_EQ(token.encryptionAlgorithm, c.encryption);
      continue;
    }
    EXPECT_EQ(request->userIdentityToken.typeId, NodeId(0, AnonymousIdentityToken::kBinaryEncodingId));
    Decoder d(request->userIdentityToken.body);
    AnonymousIdentityToken token;
    decodeBody(d, token);
    EXPECT_EQ(token.policyId, c.policyId);
    EXPECT_TRUE(request->clientSignature.signature.isNull);
  }
}

// The endpoint list has to survive decoding with its token policies, because ActivateSession later
// picks the policy ID from it.
TEST(SessionTest, CreateSessionResponseKeepsTheServersEndpoints) {
  CreateSessionResponse response;
  response.serverEndpoints = {endpointWith("opc.tcp://plc:4840", kSecurityPolicyNoneUri, MessageSecurityMode::None,
                                           {{"anonymous", UserTokenType::Anonymous, "", "", ""}})};
  auto session =
      handleCreateSessionResponse(encodeMessage(response).value(), *makeNonePolicy(), MessageSecurityMode::None, {});
  ASSERT_TRUE(session.ok()) << session.error().message();
  ASSERT_EQ(session->serverEndpoints.size(), 1u);
  ASSERT_EQ(session->serverEndpoints[0].userIdentityTokens.size(), 1u);
  EXPECT_EQ(session->serverEndpoints[0].userIdentityTokens[0].policyId, "anonymous");
}

TEST(SessionTest, ServerInfoGivesNamespacesAndLimits) {
  ReadRequest request = buildServerInfoRead();
  // Results carry no node ID and are matched to this list by position: namespaces first, then the
  // read, write and browse limits. Reordering the request without the parser would assign limits
  // to the wrong operation.
  ASSERT_EQ(request.nodesToRead.size(), 4u);
  EXPECT_EQ(request.nodesToRead[0].nodeId, NodeId(0, 2255));
  EXPECT_EQ(request.nodesToRead[1].nodeId, NodeId(0, 11705));
  EXPECT_EQ(request.nodesToRead[2].nodeId, NodeId(0, 11707));
  EXPECT_EQ(request.nodesToRead[3].nodeId, NodeId(0, 11710));

  auto value = [](Variant v) {
    DataValue d;
    d.hasValue = true;
    d.value = std::move(v);
    return d;
  };
  // Carries a status and no value, as a server answers for a node it does not have.
  DataValue unknown;
  unknown.hasStatus = true;
  unknown.status = StatusCode{status::BadNodeIdUnknown};
  ReadResponse response;
  // Read limit 1000 is taken as it is. The write limit is unknown and the browse limit is an Int32
  // of 5 where a UInt32 is expected; both end up as 0 without failing the parse.
  response.results = {
      value(Variant::array(BuiltinType::String, {Variant::scalar(std::string("http://opcfoundation.org/UA/")),
                                                 Variant::scalar(std::string("urn:plc"))})),
      value(Variant::scalar(uint32_t{1000})), unknown, value(Variant::scalar(int32_t{5}))};
  auto info = parseServerInfo(response);
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(info->namespaceArray, (std::vector<std::string>{"http://opcfoundation.org/UA/", "urn:plc"}));
  EXPECT_EQ(info->operationLimits.maxNodesPerRead, 1000u);
  EXPECT_EQ(info->operationLimits.maxNodesPerWrite, 0u) << "unpublished";
  EXPECT_EQ(info->operationLimits.maxNodesPerBrowse, 0u) << "not a UInt32";

  // Unlike a limit, the namespace array is required: its bad status becomes the error of the whole
  // parse, and a single string in place of an array is refused.
  ReadResponse noNamespaces = response;
  noNamespaces.results[0] = unknown;
  EXPECT_EQ(parseServerInfo(noNamespaces).error().status(), status::BadNodeIdUnknown);
  ReadResponse wrongType = response;
  wrongType.results[0] = value(Variant::scalar(std::string("x")));
  EXPECT_FALSE(parseServerInfo(wrongType).ok());
  ReadResponse truncated = response;
  // Leaves three results for four requested nodes. That is an error even though the one dropped is
  // a limit, which may be unusable on its own.
  truncated.results.pop_back();
  EXPECT_FALSE(parseServerInfo(truncated).ok());
}

}  // namespace
}  // namespace opcua
