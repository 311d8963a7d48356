// Policy Basic256Sha256 behind the secure channel's policy interface. The
// server's side is played by a second policy object with the roles of the
// certificates (and, for the symmetric keys, of the nonces) swapped.
#include <gtest/gtest.h>

#include "crypto/symmetric.h"
#include "crypto_test_identity.h"
#include "opcua/services.h"
#include "secure_channel/security_policy.h"

namespace opcua {
namespace {

using crypto::testing::makeTestIdentity;
using crypto::testing::testClientIdentity;
using crypto::testing::testServerIdentity;

std::unique_ptr<SecurityPolicy> clientPolicy() {
  auto policy = makeBasic256Sha256Policy(
      {testClientIdentity().certificateDer, testClientIdentity().privateKeyPem, testServerIdentity().certificateDer});
  EXPECT_TRUE(policy.ok()) << policy.error().message();
  return std::move(policy).value();
}

std::unique_ptr<SecurityPolicy> serverSidePolicy() {
  auto policy = makeBasic256Sha256Policy(
      {testServerIdentity().certificateDer, testServerIdentity().privateKeyPem, testClientIdentity().certificateDer});
  EXPECT_TRUE(policy.ok()) << policy.error().message();
  return std::move(policy).value();
}

Bytes nonce(uint8_t fill) { return Bytes(32, fill); }

TEST(Basic256Sha256, DescribesItself) {
  auto policy = clientPolicy();
  EXPECT_EQ(policy->uri(), kSecurityPolicyBasic256Sha256Uri);
  EXPECT_EQ(policy->asymmetricSignatureAlgorithmUri(), "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256");
  EXPECT_EQ(policy->asymmetricEncryptionAlgorithmUri(), "http://www.w3.org/2001/04/xmlenc#rsa-oaep");
  EXPECT_EQ(policy->remoteCertificateThumbprint(), crypto::sha1(testServerIdentity().certificateDer));
  EXPECT_EQ(policy->localCertificate(), testClientIdentity().certificateDer);
  // Client key 2048 bits, server key 3072 bits: each size comes from its own key.
  EXPECT_EQ(policy->asymLocalSignatureSize(), 256u);
  EXPECT_EQ(policy->asymRemoteSignatureSize(), 384u);
  EXPECT_EQ(policy->asymRemoteCipherBlockSize(), 384u);
  EXPECT_EQ(policy->asymRemotePlainBlockSize(), 384u - 42u);
  EXPECT_EQ(policy->asymLocalCipherBlockSize(), 256u);
  EXPECT_EQ(policy->asymLocalPlainBlockSize(), 256u - 42u);
  auto n1 = policy->generateNonce();
  auto n2 = policy->generateNonce();
  ASSERT_TRUE(n1.ok() && n2.ok());
  EXPECT_EQ(n1->size(), 32u);
  EXPECT_NE(*n1, *n2);
}

TEST(Basic256Sha256, AsymmetricMessagesReachTheServerAndBack) {
  auto client = clientPolicy();
  auto server = serverSidePolicy();
  Bytes body(700, 0x42);  // spans two blocks of the server's key

  auto cipher = client->asymEncrypt(body);
  ASSERT_TRUE(cipher.ok()) << cipher.error().message();
  auto plain = server->asymDecrypt(*cipher);
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  EXPECT_EQ(*plain, body);

  auto signature = client->asymSign(body);
  ASSERT_TRUE(signature.ok());
  EXPECT_FALSE(server->asymVerify(body, *signature));
  Bytes tampered = body;
  tampered[3] ^= 1;
  EXPECT_TRUE(server->asymVerify(tampered, *signature));

  // And the server's answer, encrypted for the client.
  auto reply = server->asymEncrypt(body);
  ASSERT_TRUE(reply.ok());
  auto replyPlain = client->asymDecrypt(*reply);
  ASSERT_TRUE(replyPlain.ok());
  EXPECT_EQ(*replyPlain, body);
  (*reply)[5] ^= 1;
  EXPECT_FALSE(client->asymDecrypt(*reply).ok());
}

TEST(Basic256Sha256, SymmetricKeysFollowTheNonceRoles) {
  Bytes clientNonce = nonce(0xc1);
  Bytes serverNonce = nonce(0x5e);
  auto clientKeys = clientPolicy()->deriveKeys(clientNonce, serverNonce);
  ASSERT_TRUE(clientKeys.ok());
  auto& keys = **clientKeys;
  EXPECT_EQ(keys.signatureSize(), 32u);
  EXPECT_EQ(keys.encryptionBlockSize(), 16u);

  // What the client sends: signing key, encrypting key and IV cut in this
  // order from P_SHA256(serverNonce, clientNonce).
  Bytes clientStream = crypto::pSha256(serverNonce, clientNonce, 80);
  Bytes signingKey(clientStream.begin(), clientStream.begin() + 32);
  Bytes encryptingKey(clientStream.begin() + 32, clientStream.begin() + 64);
  Bytes iv(clientStream.begin() + 64, clientStream.end());
  Bytes message(64, 0x77);
  auto signature = keys.sign(message);
  ASSERT_TRUE(signature.ok());
  EXPECT_EQ(*signature, crypto::hmacSha256(signingKey, message));
  Bytes encrypted = message;
  ASSERT_FALSE(keys.encrypt(encrypted));
  EXPECT_EQ(encrypted, *crypto::aes256CbcEncrypt(encryptingKey, iv, message));

  // What the server sends: keys from P_SHA256(clientNonce, serverNonce).
  Bytes serverStream = crypto::pSha256(clientNonce, serverNonce, 80);
  Bytes serverSigningKey(serverStream.begin(), serverStream.begin() + 32);
  EXPECT_FALSE(keys.verify(message, crypto::hmacSha256(serverSigningKey, message)));
  EXPECT_TRUE(keys.verify(message, *signature));  // its own signature is not the server's
  Bytes fromServer = *crypto::aes256CbcEncrypt(Bytes(serverStream.begin() + 32, serverStream.begin() + 64),
                                               Bytes(serverStream.begin() + 64, serverStream.end()), message);
  ASSERT_FALSE(keys.decrypt(fromServer));
  EXPECT_EQ(fromServer, message);
}

TEST(Basic256Sha256, SymmetricChecksCatchTampering) {
  Bytes clientNonce = nonce(1);
  Bytes serverNonce = nonce(2);
  auto client = clientPolicy()->deriveKeys(clientNonce, serverNonce);
  // The server derives with the roles swapped.
  auto server = serverSidePolicy()->deriveKeys(serverNonce, clientNonce);
  ASSERT_TRUE(client.ok() && server.ok());

  Bytes message(48, 0x33);
  auto signature = (*client)->sign(message);
  EXPECT_FALSE((*server)->verify(message, *signature));
  Bytes tampered = message;
  tampered[47] ^= 0x01;
  EXPECT_TRUE((*server)->verify(tampered, *signature));
  EXPECT_TRUE((*server)->verify(message, Bytes(signature->begin(), signature->end() - 1)));

  Bytes wire = message;
  ASSERT_FALSE((*client)->encrypt(wire));
  EXPECT_NE(wire, message);
  ASSERT_FALSE((*server)->decrypt(wire));
  EXPECT_EQ(wire, message);
  Bytes partial(20);
  EXPECT_TRUE((*client)->encrypt(partial));  // not a whole number of blocks

  EXPECT_FALSE(clientPolicy()->deriveKeys(Bytes(31), serverNonce).ok());
  EXPECT_FALSE(clientPolicy()->deriveKeys(clientNonce, Bytes{}).ok());
}

TEST(Basic256Sha256, RefusesUnusableCredentials) {
  const auto& client = testClientIdentity();
  const auto& server = testServerIdentity();
  static const auto small = makeTestIdentity(1024);
  struct Case {
    const char* name;
    PolicyCredentials credentials;
  } cases[] = {
      {"no client certificate", {{}, client.privateKeyPem, server.certificateDer}},
      {"no private key", {client.certificateDer, "", server.certificateDer}},
      {"no server certificate", {client.certificateDer, client.privateKeyPem, {}}},
      {"key of another certificate", {client.certificateDer, server.privateKeyPem, server.certificateDer}},
      {"garbage server certificate", {client.certificateDer, client.privateKeyPem, Bytes(100, 0x30)}},
      {"garbage private key", {client.certificateDer, "-----BEGIN RSA PRIVATE KEY-----\n", server.certificateDer}},
      {"1024-bit client key", {small.certificateDer, small.privateKeyPem, server.certificateDer}},
      {"1024-bit server key", {client.certificateDer, client.privateKeyPem, small.certificateDer}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto policy = makeBasic256Sha256Policy(c.credentials);
    ASSERT_FALSE(policy.ok());
    // The error names the problem but never carries the key.
    EXPECT_EQ(policy.error().message().find("PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(policy.error().message().find(client.privateKeyPem.substr(40, 20)), std::string::npos);
  }
}

}  // namespace
}  // namespace opcua
