// The crypto primitives of the security policies.
#include <gtest/gtest.h>

#include <string>

#include "crypto/certificate.h"
#include "crypto/rsa.h"
#include "crypto/symmetric.h"
#include "crypto_test_identity.h"

namespace opcua::crypto {
namespace {

using testing::testClientIdentity;
using testing::testServerIdentity;

Bytes fromHex(std::string_view hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

RsaKey privateKeyOf(const testing::TestIdentity& id) {
  auto key = RsaKey::fromPrivateKeyPem(id.privateKeyPem);
  EXPECT_TRUE(key.ok()) << key.error().message();
  return *key;
}

RsaKey publicKeyOf(const testing::TestIdentity& id) {
  auto cert = Certificate::parse(id.certificateDer);
  EXPECT_TRUE(cert.ok()) << cert.error().message();
  return cert->publicKey();
}

// The published TLS 1.2 PRF (SHA-256) vector: PRF(secret, label, seed) is
// P_SHA256(secret, label + seed).
TEST(PSha256, MatchesKnownVector) {
  Bytes secret = fromHex("9bbe436ba940f017b17652849a71db35");
  Bytes seed = bytesOf("test label");
  Bytes seedTail = fromHex("a0ba9f936cda311827a6f796ffd5198c");
  seed.insert(seed.end(), seedTail.begin(), seedTail.end());
  Bytes expected = fromHex(
      "e3f229ba727be17b8d122620557cd453c2aab21d07c3d495329b52d4e61edb5a6b301791e90d35c9c9a46b4e14baf9af"
      "0fa022f7077def17abfd3797c0564bab4fbc91666e9def9b97fce34f796789baa48082d122ee42c5a72e5a5110fff701"
      "87347b66");
  EXPECT_EQ(pSha256(secret, seed, 100), expected);
  // A shorter output is a prefix of the longer one (keys are cut from one stream).
  EXPECT_EQ(pSha256(secret, seed, 80), Bytes(expected.begin(), expected.begin() + 80));
}

TEST(HmacSha256, MatchesRfc4231Case2) {
  EXPECT_EQ(hmacSha256(bytesOf("Jefe"), bytesOf("what do ya want for nothing?")),
            fromHex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
}

TEST(Sha1, ThumbprintIsSha1OfDer) {
  EXPECT_EQ(toHex(sha1(bytesOf("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
  auto cert = Certificate::parse(testClientIdentity().certificateDer);
  ASSERT_TRUE(cert.ok());
  EXPECT_EQ(cert->thumbprint(), sha1(testClientIdentity().certificateDer));
  EXPECT_EQ(cert->thumbprintHex().size(), 40u);
}

TEST(Aes256Cbc, RoundTripsWholeBlocksWithoutPadding) {
  Bytes key(32, 0x11);
  Bytes iv(16, 0x22);
  Bytes plain(48);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i);
  auto cipher = aes256CbcEncrypt(key, iv, plain);
  ASSERT_TRUE(cipher.ok()) << cipher.error().message();
  EXPECT_EQ(cipher->size(), plain.size());  // no padding block added
  EXPECT_NE(*cipher, plain);
  auto back = aes256CbcDecrypt(key, iv, *cipher);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, plain);
}

TEST(Aes256Cbc, MatchesNistSp800_38aVector) {
  Bytes key = fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  Bytes iv = fromHex("000102030405060708090a0b0c0d0e0f");
  auto cipher = aes256CbcEncrypt(key, iv, fromHex("6bc1bee22e409f96e93d7e117393172a"));
  ASSERT_TRUE(cipher.ok());
  EXPECT_EQ(toHex(*cipher), "f58c4c04d6e5f1ba779eabfb5f7bfbd6");
}

TEST(Aes256Cbc, RefusesBadSizes) {
  struct Case {
    const char* name;
    size_t key, iv, data;
  } cases[] = {
      {"partial block", 32, 16, 17},
      {"short key", 16, 16, 16},
      {"short iv", 32, 8, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(aes256CbcEncrypt(Bytes(c.key), Bytes(c.iv), Bytes(c.data)).ok());
    EXPECT_FALSE(aes256CbcDecrypt(Bytes(c.key), Bytes(c.iv), Bytes(c.data)).ok());
  }
}

using AesCbcFunction = Result<Bytes> (*)(ByteView key, ByteView iv, ByteView data);

// NIST SP 800-38A, F.2.1 (CBC-AES128) and F.2.5 (CBC-AES256): four blocks each
// way, so the chaining from block to block is checked too.
TEST(AesCbc, MatchesNistSp800_38aVectorsBothWays) {
  const Bytes iv = fromHex("000102030405060708090a0b0c0d0e0f");
  const Bytes plain = fromHex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  struct Case {
    const char* name;
    AesCbcFunction encrypt;
    AesCbcFunction decrypt;
    const char* key;
    const char* cipher;
  } cases[] = {
      {"F.2.1 AES-128", aes128CbcEncrypt, aes128CbcDecrypt, "2b7e151628aed2a6abf7158809cf4f3c",
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
       "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
      {"F.2.5 AES-256", aes256CbcEncrypt, aes256CbcDecrypt,
       "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
       "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cipher = c.encrypt(fromHex(c.key), iv, plain);
    ASSERT_TRUE(cipher.ok()) << cipher.error().message();
    EXPECT_EQ(toHex(*cipher), c.cipher);
    auto back = c.decrypt(fromHex(c.key), iv, fromHex(c.cipher));
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, plain);
  }
}

TEST(Aes128Cbc, RefusesBadSizes) {
  struct Case {
    const char* name;
    size_t key, iv, data;
  } cases[] = {
      {"partial block", 16, 16, 31},
      {"AES-256 key", 32, 16, 16},
      {"short key", 15, 16, 16},
      {"long iv", 16, 32, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(aes128CbcEncrypt(Bytes(c.key), Bytes(c.iv), Bytes(c.data)).ok());
    EXPECT_FALSE(aes128CbcDecrypt(Bytes(c.key), Bytes(c.iv), Bytes(c.data)).ok());
  }
}

TEST(RandomBytes, GivesFreshNonces) {
  auto a = randomBytes(32);
  auto b = randomBytes(32);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
}

TEST(RsaOaep, RoundTripsAcrossBlockBoundaries) {
  const auto& server = testServerIdentity();  // 3072 bits: 342 plain bytes per block
  RsaKey pub = publicKeyOf(server);
  RsaKey priv = privateKeyOf(server);
  ASSERT_EQ(rsaOaepPlainBlockSize(pub), 384u - 42u);
  for (size_t size : {size_t{1}, size_t{342}, size_t{343}, size_t{1000}}) {
    SCOPED_TRACE(size);
    Bytes plain(size, 0x5a);
    plain[0] = 1;
    auto cipher = rsaOaepEncrypt(pub, plain);
    ASSERT_TRUE(cipher.ok()) << cipher.error().message();
    EXPECT_EQ(cipher->size(), (size + 341) / 342 * 384);
    auto back = rsaOaepDecrypt(priv, *cipher);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, plain);
  }
}

TEST(RsaOaep, RefusesTamperedOrForeignCipherText) {
  Bytes plain = bytesOf("length + password + server nonce");
  auto cipher = rsaOaepEncrypt(publicKeyOf(testServerIdentity()), plain);
  ASSERT_TRUE(cipher.ok());

  Bytes flipped = *cipher;
  flipped[10] ^= 0x01;
  EXPECT_FALSE(rsaOaepDecrypt(privateKeyOf(testServerIdentity()), flipped).ok());
  Bytes cut(cipher->begin(), cipher->end() - 1);
  EXPECT_FALSE(rsaOaepDecrypt(privateKeyOf(testServerIdentity()), cut).ok());
  // The wrong key (another size, too) must not "decrypt" anything.
  EXPECT_FALSE(rsaOaepDecrypt(privateKeyOf(testClientIdentity()), *cipher).ok());
}

TEST(RsaSha256, SignatureVerifiesAndTamperingIsCaught) {
  Bytes data = bytesOf("server certificate + server nonce");
  auto signature = rsaSha256Sign(privateKeyOf(testClientIdentity()), data);
  ASSERT_TRUE(signature.ok()) << signature.error().message();
  EXPECT_EQ(signature->size(), 256u);
  EXPECT_FALSE(rsaSha256Verify(publicKeyOf(testClientIdentity()), data, *signature));

  Bytes otherData = data;
  otherData.back() ^= 0x80;
  EXPECT_TRUE(rsaSha256Verify(publicKeyOf(testClientIdentity()), otherData, *signature));
  Bytes otherSignature = *signature;
  otherSignature[100] ^= 0x01;
  EXPECT_TRUE(rsaSha256Verify(publicKeyOf(testClientIdentity()), data, otherSignature));
  EXPECT_TRUE(rsaSha256Verify(publicKeyOf(testServerIdentity()), data, *signature));
  EXPECT_TRUE(rsaSha256Verify(publicKeyOf(testClientIdentity()), data, Bytes{}));
}

TEST(Certificate, ParsesDerAndPemAlike) {
  const auto& id = testClientIdentity();
  auto fromDer = Certificate::parse(id.certificateDer);
  auto fromPem = Certificate::parse(bytesOf(id.certificatePem));
  ASSERT_TRUE(fromDer.ok()) << fromDer.error().message();
  ASSERT_TRUE(fromPem.ok()) << fromPem.error().message();
  EXPECT_EQ(fromPem->der(), id.certificateDer);
  EXPECT_EQ(fromDer->applicationUri(), "urn:test:client");
  EXPECT_EQ(fromDer->publicKey().sizeBytes(), 256u);
  EXPECT_TRUE(fromDer->publicKey().samePublicKey(privateKeyOf(id)));
  EXPECT_FALSE(fromDer->publicKey().samePublicKey(privateKeyOf(testServerIdentity())));
  auto now = std::chrono::system_clock::now();
  EXPECT_TRUE(fromDer->validAt(now));
  EXPECT_FALSE(fromDer->validAt(now + std::chrono::hours(48)));
  EXPECT_FALSE(fromDer->validAt(now - std::chrono::hours(1)));
}

TEST(Certificate, FirstOfAChainIsTheSender) {
  Bytes chain = testClientIdentity().certificateDer;
  const Bytes& issuer = testServerIdentity().certificateDer;
  chain.insert(chain.end(), issuer.begin(), issuer.end());
  auto first = Certificate::parseFirstOfChain(chain);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->der(), testClientIdentity().certificateDer);
  // A single certificate must not carry trailing bytes.
  EXPECT_FALSE(Certificate::parse(chain).ok());
}

TEST(Certificate, RefusesGarbage) {
  Bytes der = testClientIdentity().certificateDer;
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"empty", {}},
      {"truncated", Bytes(der.begin(), der.begin() + static_cast<long>(der.size() / 2))},
      {"text", bytesOf("not a certificate")},
      {"pem without certificate", bytesOf("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Certificate::parse(c.data).ok());
    EXPECT_FALSE(Certificate::parseFirstOfChain(c.data).ok());
  }
}

TEST(PrivateKey, LoadsPkcs1AndRefusesOtherText) {
  EXPECT_TRUE(RsaKey::fromPrivateKeyPem(testClientIdentity().privateKeyPem).ok());
  auto bad = RsaKey::fromPrivateKeyPem(testClientIdentity().certificatePem);
  ASSERT_FALSE(bad.ok());
  EXPECT_FALSE(RsaKey::fromPrivateKeyPem("").ok());
}

}  // namespace
}  // namespace opcua::crypto
