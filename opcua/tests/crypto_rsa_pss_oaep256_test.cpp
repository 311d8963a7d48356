// RSA-PSS SHA-256 signatures and RSA-OAEP with SHA-256 (Aes256_Sha256_RsaPss),
// checked against vectors made with OpenSSL's command line.
#include <gtest/gtest.h>

#include <string>

#include "crypto/rsa.h"
#include "crypto_known_vectors.h"
#include "crypto_test_identity.h"

namespace opcua::crypto {
namespace {

using testing::testServerIdentity;

// Checks the RSA functions in two ways: against fixed vectors, which fromHex turns from hex text
// into bytes and which belong to the key knownKey loads, and against themselves in sign-and-verify
// and encrypt-and-decrypt rounds. The vectors catch a mistake that both directions share, while
// the rounds cover lengths the vectors lack. The verify functions return an error that converts to
// true, so EXPECT_FALSE means the signature was accepted; the decrypt functions return a result
// that is tested with ok().
Bytes fromHex(std::string_view hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

RsaKey knownKey() {
  auto key = RsaKey::fromPrivateKeyPem(testing::kKnownKeyPem);
  EXPECT_TRUE(key.ok()) << key.error().message();
  return *key;
}

TEST(RsaPssSha256, VerifiesTheKnownSignatureAndRefusesOthers) {
  const RsaKey key = knownKey();
  const Bytes data = bytesOf(testing::kKnownSignedText);
  const Bytes signature = fromHex(testing::kKnownPssSalt32Hex);
  ASSERT_EQ(signature.size(), 256u);
  EXPECT_FALSE(rsaPssSha256Verify(key, data, signature));

  Bytes flipped = signature;
  // One flipped bit keeps the length at 256 bytes, so the refusal has to come from the signature
  // check and not from a length check.
  flipped[200] ^= 0x01;
  Bytes otherData = data;
  otherData[0] ^= 0x20;
  // Each row must be refused on its own. The row with the 20-byte salt shows that the verifier
  // insists on a 32-byte salt, as long as the hash, instead of accepting whatever length it finds.
  struct Case {
    const char* name;
    Bytes data;
    Bytes signature;
  } refused[] = {
      {"tampered signature", data, flipped},
      {"tampered data", otherData, signature},
      {"salt of 20 bytes", data, fromHex(testing::kKnownPssSalt20Hex)},
      {"cut signature", data, Bytes(signature.begin(), signature.end() - 1)},
      {"signature one byte long", data, Bytes{0x01}},
      {"signature longer than the key", data, Bytes(512, 0xff)},
      {"empty signature", data, Bytes{}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(rsaPssSha256Verify(key, c.data, c.signature));
  }
  // A PSS signature is no PKCS#1 v1.5 signature, and the other way round.
  EXPECT_TRUE(rsaSha256Verify(key, data, signature));
  auto pkcs1 = rsaSha256Sign(key, data);
  ASSERT_TRUE(pkcs1.ok());
  EXPECT_TRUE(rsaPssSha256Verify(key, data, *pkcs1));
}

TEST(RsaPssSha256, SignsRandomizedSignaturesThatVerify) {
  const RsaKey key = knownKey();
  const Bytes data = bytesOf("client certificate + client nonce");
  auto first = rsaPssSha256Sign(key, data);
  auto second = rsaPssSha256Sign(key, data);
  ASSERT_TRUE(first.ok() && second.ok()) << first.error().message();
  EXPECT_EQ(first->size(), key.sizeBytes());
  // Because of this, a signature can't be tested by comparing it with stored bytes, only by
  // verifying it.
  EXPECT_NE(*first, *second);  // a fresh salt each time
  EXPECT_FALSE(rsaPssSha256Verify(key, data, *first));
  EXPECT_FALSE(rsaPssSha256Verify(key, data, *second));
  // Checked with another key, it fails.
  auto server = RsaKey::fromPrivateKeyPem(testServerIdentity().privateKeyPem);
  ASSERT_TRUE(server.ok());
  // The server's key has 3072 bits, so this 256-byte signature is also too short for it.
  EXPECT_TRUE(rsaPssSha256Verify(*server, data, *first));
}

TEST(RsaOaepSha256, DecryptsTheKnownCipherTextOnlyWithItsHash) {
  const RsaKey key = knownKey();
  auto plain = rsaOaepDecrypt(key, fromHex(testing::kKnownOaepSha256Hex), OaepHash::Sha256);
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  EXPECT_EQ(*plain, bytesOf(testing::kKnownPlainText));
  // The SHA-1 cipher text decrypts with SHA-1 only, and the SHA-256 one not with SHA-1.
  auto sha1 = rsaOaepDecrypt(key, fromHex(testing::kKnownOaepSha1Hex), OaepHash::Sha1);
  ASSERT_TRUE(sha1.ok()) << sha1.error().message();
  EXPECT_EQ(*sha1, bytesOf(testing::kKnownPlainText));
  // Both cipher texts are whole 256-byte blocks for this key, so only the hash choice tells them
  // apart.
  EXPECT_FALSE(rsaOaepDecrypt(key, fromHex(testing::kKnownOaepSha1Hex), OaepHash::Sha256).ok());
  EXPECT_FALSE(rsaOaepDecrypt(key, fromHex(testing::kKnownOaepSha256Hex), OaepHash::Sha1).ok());
}

TEST(RsaOaepSha256, BlocksLeave66BytesForThePaddingAndRoundTrip) {
  const RsaKey key = knownKey();  // 2048 bits: 256 - 66 = 190 plain bytes per block
  ASSERT_EQ(rsaOaepPlainBlockSize(key, OaepHash::Sha256), 190u);
  ASSERT_EQ(rsaOaepPlainBlockSize(key, OaepHash::Sha1), 214u);
  // The sizes sit around the block limit: 190 just fills one block, 191 spills a single byte into
  // a second, and 600 needs four.
  for (size_t size : {size_t{1}, size_t{190}, size_t{191}, size_t{600}}) {
    SCOPED_TRACE(size);
    Bytes plain(size, 0x3c);
    // A different last byte reveals a tail that was lost or replaced.
    plain.back() = 7;
    auto cipher = rsaOaepEncrypt(key, plain, OaepHash::Sha256);
    ASSERT_TRUE(cipher.ok()) << cipher.error().message();
    // Rounds up to whole blocks: for 191 bytes (191 + 189) / 190 = 2 blocks or 512 bytes, for 600
    // bytes 789 / 190 = 4 blocks or 1024 bytes.
    EXPECT_EQ(cipher->size(), (size + 189) / 190 * 256);
    auto back = rsaOaepDecrypt(key, *cipher, OaepHash::Sha256);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, plain);
  }
}

TEST(RsaOaepSha256, RefusesMalformedCipherText) {
  const RsaKey key = knownKey();
  const Bytes cipher = fromHex(testing::kKnownOaepSha256Hex);
  Bytes flipped = cipher;
  flipped[17] ^= 0x80;
  Bytes twoBlocks = cipher;
  // The first block still decrypts by itself, so the call has to fail as a whole and not return
  // the part that worked.
  twoBlocks.insert(twoBlocks.end(), 256, 0x00);  // a second block of zeros
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"flipped bit", flipped},
      {"partial block", Bytes(cipher.begin(), cipher.begin() + 255)},
      {"all ones (above the modulus)", Bytes(256, 0xff)},
      {"second block garbage", twoBlocks},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(rsaOaepDecrypt(key, c.data, OaepHash::Sha256).ok());
  }
}

}  // namespace
}  // namespace opcua::crypto
