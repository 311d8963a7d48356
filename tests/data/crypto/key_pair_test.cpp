// Loading the client's certificate and key pair.
#include "data/crypto/key_pair.h"

#include <gtest/gtest.h>

#include "crypto_test_files.h"
#include "data/crypto/generate_cert.h"

namespace velmora {
namespace {

using testing::readText;
using testing::TempDir;
using testing::writeText;

class KeyPairTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Two identities, made once: "a" and "b".
    ASSERT_FALSE(generateCert("gateway", 2048, dir_ / "a-cert.pem", dir_ / "a-key.pem"));
    ASSERT_FALSE(generateCert("gateway", 2048, dir_ / "b-cert.pem", dir_ / "b-key.pem"));
  }
  static inline TempDir dir_;
};

TEST_F(KeyPairTest, LoadsAMatchingPair) {
  auto pair = loadX509KeyPair(dir_ / "a-cert.pem", dir_ / "a-key.pem");
  ASSERT_TRUE(pair.ok()) << pair.error().message();
  EXPECT_EQ(pair->privateKeyPem, readText(dir_ / "a-key.pem"));
  ASSERT_FALSE(pair->certificateDer.empty());
  EXPECT_EQ(pair->certificateDer[0], 0x30);  // DER SEQUENCE, not PEM text
}

TEST_F(KeyPairTest, RefusesBrokenPairsWithoutShowingTheKey) {
  writeText(dir_ / "garbage.pem", "not PEM at all");
  std::string keyA = readText(dir_ / "a-key.pem");
  struct Case {
    const char* name;
    std::string cert, key, error;
  } cases[] = {
      {"key of another certificate", "a-cert.pem", "b-key.pem", "does not match the certificate"},
      {"missing certificate", "none.pem", "a-key.pem", "open " + (dir_ / "none.pem") + ": No such file"},
      {"missing key", "a-cert.pem", "none.pem", "open " + (dir_ / "none.pem") + ": No such file"},
      {"certificate file without certificate", "a-key.pem", "a-key.pem", "no PEM certificate found in"},
      {"key file without key", "a-cert.pem", "garbage.pem", "no PEM private key found in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pair = loadX509KeyPair(dir_ / c.cert, dir_ / c.key);
    ASSERT_FALSE(pair.ok());
    EXPECT_NE(pair.error().message().find(c.error), std::string::npos) << pair.error().message();
    EXPECT_EQ(pair.error().message().find(keyA.substr(40, 30)), std::string::npos);
  }
}

}  // namespace
}  // namespace velmora
