// The three RSA/AES policies (Basic256Sha256, Aes128_Sha256_RsaOaep,
// Aes256_Sha256_RsaPss) made by URI through the policy factory, one table of
// what sets them apart. The server's side is a second policy object with the
// certificates (and, for the symmetric keys, the nonces) swapped.
#include <gtest/gtest.h>

#include "crypto/symmetric.h"
#include "crypto_test_identity.h"
#include "opcua/services.h"
#include "secure_channel/security_policy.h"

namespace opcua {
namespace {

using crypto::testing::testClientIdentity;
using crypto::testing::testServerIdentity;

// Runs one set of checks on three policies, each built twice from its URI: once as the client and
// once as the server, with the certificates swapped. The table supplies what differs between them,
// and the tests compare sizes, algorithm URIs, RSA round trips and derived symmetric keys with it.
// Expected keys and cipher texts are computed here from the crypto primitives, so the policy is
// not only compared with itself. Calls that return just an error, such as asymVerify, verify,
// encrypt and decrypt, convert to true on failure, so EXPECT_FALSE on them means success.
struct PolicyCase {
  const char* name;
  std::string uri;
  std::string signatureUri;
  std::string encryptionUri;
  size_t oaepOverhead;  // bytes of every RSA block the padding takes
  size_t signingKey;    // lengths cut from P_SHA256, in this order
  size_t encryptingKey;
  size_t iv;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PolicyCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.name; }

// OAEP takes two hash lengths plus 2 bytes of each block: 2 * 20 + 2 = 42 with SHA-1 and 2 * 32 +
// 2 = 66 with SHA-256. The overhead therefore has to change together with the encryption URI.
const PolicyCase kPolicies[] = {
    {"Basic256Sha256", kSecurityPolicyBasic256Sha256Uri, "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256",
     "http://www.w3.org/2001/04/xmlenc#rsa-oaep", 42, 32, 32, 16},
    {"Aes128_Sha256_RsaOaep", kSecurityPolicyAes128Sha256RsaOaepUri,
     "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256", "http://www.w3.org/2001/04/xmlenc#rsa-oaep", 42, 32, 16, 16},
    {"Aes256_Sha256_RsaPss", kSecurityPolicyAes256Sha256RsaPssUri,
     "http://opcfoundation.org/UA/security/rsa-pss-sha2-256", "http://opcfoundation.org/UA/security/rsa-oaep-sha2-256",
     66, 32, 32, 16},
};

class RsaAesPolicyTest : public ::testing::TestWithParam<PolicyCase> {
 protected:
  // Only the own side hands over a private key; the peer is known by its certificate alone. A
  // refused policy is recorded as a failure and comes back as nullptr, so tests check the pointer
  // before they use it.
  static std::unique_ptr<SecurityPolicy> make(const std::string& uri, const crypto::testing::TestIdentity& self,
                                              const crypto::testing::TestIdentity& peer) {
    auto policy = makeSecurityPolicy(uri, {self.certificateDer, self.privateKeyPem, peer.certificateDer});
    EXPECT_TRUE(policy.ok()) << policy.error().message();
    return policy.ok() ? std::move(policy).value() : nullptr;
  }
  std::unique_ptr<SecurityPolicy> client() const {
    return make(GetParam().uri, testClientIdentity(), testServerIdentity());
  }
  std::unique_ptr<SecurityPolicy> server() const {
    return make(GetParam().uri, testServerIdentity(), testClientIdentity());
  }
};

TEST_P(RsaAesPolicyTest, FactoryMakesThePolicyOfTheUriWithItsSizes) {
  const PolicyCase& c = GetParam();
  auto policy = client();
  ASSERT_NE(policy, nullptr);
  EXPECT_EQ(policy->uri(), c.uri);
  EXPECT_EQ(policy->asymmetricSignatureAlgorithmUri(), c.signatureUri);
  EXPECT_EQ(policy->asymmetricEncryptionAlgorithmUri(), c.encryptionUri);
  EXPECT_TRUE(policy->acceptsSignatureAlgorithmUri(c.signatureUri));
  // The refused URI is also an RSA signature, but over SHA-1, so accepting whatever looks like RSA
  // would fail here.
  EXPECT_FALSE(policy->acceptsSignatureAlgorithmUri("http://www.w3.org/2000/09/xmldsig#rsa-sha1"));
  EXPECT_EQ(policy->nonceLength(), 32u);
  // Client key 2048 bits, server key 3072 bits: each size comes from its own key.
  EXPECT_EQ(policy->asymLocalSignatureSize(), 256u);
  // Remote sizes follow the server's 3072-bit key: 3072 / 8 = 384 bytes.
  EXPECT_EQ(policy->asymRemoteSignatureSize(), 384u);
  EXPECT_EQ(policy->asymRemoteCipherBlockSize(), 384u);
  // With 42 bytes of padding this leaves 384 - 42 = 342 plain bytes, with 66 bytes 318. For the
  // client's own key the same sum gives 214 and 190.
  EXPECT_EQ(policy->asymRemotePlainBlockSize(), 384u - c.oaepOverhead);
  EXPECT_EQ(policy->asymLocalCipherBlockSize(), 256u);
  EXPECT_EQ(policy->asymLocalPlainBlockSize(), 256u - c.oaepOverhead);
}

TEST_P(RsaAesPolicyTest, AsymmetricMessagesReachTheOtherSide) {
  auto client = this->client();
  auto server = this->server();
  ASSERT_TRUE(client && server);
  // Two blocks and a bit of the server's key, whatever the padding's overhead.
  Bytes body(client->asymRemotePlainBlockSize() * 2 + 5, 0x42);
  // The rest of the body is one repeated byte, so without this mark the first two blocks would be
  // equal and swapping them would go unnoticed.
  body[0] = 1;

  auto cipher = client->asymEncrypt(body);
  ASSERT_TRUE(cipher.ok()) << cipher.error().message();
  // The last 5 bytes still cost a whole block. With 342 plain bytes per block the body has 689
  // bytes and the cipher text 3 * 384 = 1152.
  EXPECT_EQ(cipher->size(), 3 * client->asymRemoteCipherBlockSize());
  auto plain = server->asymDecrypt(*cipher);
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  EXPECT_EQ(*plain, body);

  auto signature = client->asymSign(body);
  ASSERT_TRUE(signature.ok()) << signature.error().message();
  // Signing uses the sender's own key, so the size is the client's 256 bytes, while the cipher
  // text above was sized by the receiver's key.
  EXPECT_EQ(signature->size(), client->asymLocalSignatureSize());
  EXPECT_FALSE(server->asymVerify(body, *signature));
  Bytes tampered = body;
  tampered[3] ^= 1;
  EXPECT_TRUE(server->asymVerify(tampered, *signature));
  EXPECT_TRUE(server->asymVerify(body, Bytes(signature->begin(), signature->end() - 1)));

  // Policies of the same key sizes but other algorithms do not understand each other.
  for (const PolicyCase& other : kPolicies) {
    // Skips the policy under test and any other with the same OAEP variant, which could decrypt
    // the message. Basic256Sha256 and Aes128_Sha256_RsaOaep are thus each tried only against
    // Aes256_Sha256_RsaPss, and that one against both.
    if (other.encryptionUri == GetParam().encryptionUri) continue;
    SCOPED_TRACE(other.name);
    // Holds the same server key that decrypted the message above, so only the padding can make it
    // fail.
    auto foreign = make(other.uri, testServerIdentity(), testClientIdentity());
    ASSERT_NE(foreign, nullptr);
    EXPECT_FALSE(foreign->asymDecrypt(*cipher).ok());
  }
}

TEST_P(RsaAesPolicyTest, SymmetricKeysAreCutFromPSha256InThePolicysLengths) {
  const PolicyCase& c = GetParam();
  // The nonces have different bytes, so mixing up secret and seed gives other keys and shows.
  const Bytes clientNonce(32, 0xc1);
  const Bytes serverNonce(32, 0x5e);
  auto clientPolicy = client();
  auto serverPolicy = server();
  ASSERT_TRUE(clientPolicy && serverPolicy);
  // The own nonce goes first and the peer's second, which is why the server passes them the other
  // way round further down.
  auto derived = clientPolicy->deriveKeys(clientNonce, serverNonce);
  ASSERT_TRUE(derived.ok()) << derived.error().message();
  const ChannelKeys& keys = **derived;
  EXPECT_EQ(keys.signatureSize(), 32u);
  EXPECT_EQ(keys.encryptionBlockSize(), 16u);

  // Slices one P_SHA256 stream without gaps. For Aes128_Sha256_RsaOaep it is 32 + 16 + 16 = 64
  // bytes: signing key at 0 to 31, encrypting key at 32 to 47, IV at 48 to 63. The other two
  // policies need 80 bytes.
  auto cut = [&](const Bytes& secret, const Bytes& seed) {
    Bytes stream = crypto::pSha256(secret, seed, c.signingKey + c.encryptingKey + c.iv);
    auto at = stream.begin();
    struct {
      Bytes signing, encrypting, iv;
    } k;
    k.signing.assign(at, at + static_cast<long>(c.signingKey));
    k.encrypting.assign(at + static_cast<long>(c.signingKey), at + static_cast<long>(c.signingKey + c.encryptingKey));
    k.iv.assign(at + static_cast<long>(c.signingKey + c.encryptingKey), stream.end());
    return k;
  };
  // The key length picks the cipher: 16 bytes mean AES-128, anything else is handed to AES-256.
  auto aes = [&](const Bytes& key, const Bytes& iv, const Bytes& data) {
    return key.size() == crypto::kAes128KeySize ? crypto::aes128CbcEncrypt(key, iv, data).value()
                                                : crypto::aes256CbcEncrypt(key, iv, data).value();
  };

  // What the client sends: keys from P_SHA256(serverNonce, clientNonce).
  auto local = cut(serverNonce, clientNonce);
  const Bytes message(64, 0x77);
  EXPECT_EQ(keys.sign(message).value(), crypto::hmacSha256(local.signing, message));
  // encrypt works in place, so the message is copied to keep the plain text for the comparisons.
  Bytes sent = message;
  ASSERT_FALSE(keys.encrypt(sent));
  EXPECT_EQ(sent, aes(local.encrypting, local.iv, message));

  // What the server sends: keys from P_SHA256(clientNonce, serverNonce).
  auto remote = cut(clientNonce, serverNonce);
  EXPECT_FALSE(keys.verify(message, crypto::hmacSha256(remote.signing, message)));
  // A message signed with the client's own sending key has to be refused, otherwise a channel
  // would accept its own messages sent back to it.
  EXPECT_TRUE(keys.verify(message, crypto::hmacSha256(local.signing, message)));
  Bytes received = aes(remote.encrypting, remote.iv, message);
  ASSERT_FALSE(keys.decrypt(received));
  EXPECT_EQ(received, message);

  // And both real sides agree with each other.
  auto serverKeys = serverPolicy->deriveKeys(serverNonce, clientNonce);
  ASSERT_TRUE(serverKeys.ok());
  // Decrypts what the client's keys encrypted above; this works only if the server's receiving
  // keys equal the client's sending keys.
  ASSERT_FALSE((*serverKeys)->decrypt(sent));
  EXPECT_EQ(sent, message);
}

TEST_P(RsaAesPolicyTest, RefusesMalformedInput) {
  auto client = this->client();
  ASSERT_NE(client, nullptr);
  // Both nonces need the full 32 bytes: here the own one is a byte short, on the next line the
  // peer's is empty.
  EXPECT_FALSE(client->deriveKeys(Bytes(31), Bytes(32)).ok());
  EXPECT_FALSE(client->deriveKeys(Bytes(32), Bytes{}).ok());
  auto keys = client->deriveKeys(Bytes(32, 1), Bytes(32, 2));
  ASSERT_TRUE(keys.ok());
  Bytes partial(20);
  EXPECT_TRUE((*keys)->decrypt(partial));  // not a whole number of cipher blocks
  EXPECT_TRUE((*keys)->verify(Bytes(16), Bytes(31)));
  // The client decrypts with its own 2048-bit key, so 255 bytes are no whole block. The next line
  // has the right length, but as a number it is larger than any 2048-bit modulus.
  EXPECT_FALSE(client->asymDecrypt(Bytes(255)).ok());
  EXPECT_FALSE(client->asymDecrypt(Bytes(256, 0xff)).ok());
  EXPECT_TRUE(client->asymVerify(Bytes(10), Bytes(384 + 1, 0x01)));

  // Static, so the slow key generation runs once and not again for each policy. The two peers lie
  // on either side of the accepted key sizes, the larger one just 8 bits above 4096.
  static const auto small = crypto::testing::makeTestIdentity(1024);
  static const auto large = crypto::testing::makeTestIdentity(4096 + 8);
  const auto& id = testClientIdentity();
  EXPECT_FALSE(makeSecurityPolicy(GetParam().uri, {id.certificateDer, id.privateKeyPem, small.certificateDer}).ok());
  EXPECT_FALSE(makeSecurityPolicy(GetParam().uri, {id.certificateDer, id.privateKeyPem, large.certificateDer}).ok());
  auto noKey = makeSecurityPolicy(GetParam().uri, {id.certificateDer, "", testServerIdentity().certificateDer});
  ASSERT_FALSE(noKey.ok());
  // The message has to name the policy, so that a missing key can be traced to the configuration
  // that needs it.
  EXPECT_NE(noKey.error().message().find(GetParam().name), std::string::npos) << noKey.error().message();
}

// The names become part of the test names, where GoogleTest takes only letters, digits and
// underscores; a new table row must keep to that and be unique.
INSTANTIATE_TEST_SUITE_P(Policies, RsaAesPolicyTest, ::testing::ValuesIn(kPolicies),
                         [](const ::testing::TestParamInfo<PolicyCase>& p) { return std::string(p.param.name); });

TEST(PolicyFactory, RefusesUnknownPolicies) {
  const auto& id = testClientIdentity();
  // The second URI differs from the table's policy name only in the case of its last letters, so
  // matching has to be case-sensitive.
  for (const char* uri : {"http://opcfoundation.org/UA/SecurityPolicy#Basic256",
                          "http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPSS", ""}) {
    SCOPED_TRACE(uri);
    EXPECT_FALSE(
        makeSecurityPolicy(uri, {id.certificateDer, id.privateKeyPem, testServerIdentity().certificateDer}).ok());
  }
}

}  // namespace
}  // namespace opcua
