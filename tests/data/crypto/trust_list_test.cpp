// The trust list of server certificates and the rejected folder.
#include "data/crypto/trust_list.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "crypto_test_files.h"
#include "data/crypto/certificate_builder.h"
#include "data/crypto/pem_block.h"
#include "utils/logger/log_capture.h"

namespace velmora {
namespace {

using std::chrono::hours;
using std::chrono::system_clock;
using testing::readText;
using testing::TempDir;
using testing::writeText;

std::vector<uint8_t> makeCertificate(system_clock::time_point notBefore, system_clock::time_point notAfter) {
  static auto key = crypto::GenerateRsaKey(2048);
  crypto::CertificateTemplate tmpl;
  tmpl.SerialNumber = *crypto::RandomSerialNumber();
  tmpl.NotBefore = notBefore;
  tmpl.NotAfter = notAfter;
  tmpl.Names = crypto::NamesForHosts("urn:test:server");
  auto der = crypto::CreateCertificate(tmpl, key->get());
  EXPECT_TRUE(der.ok()) << der.error().message();
  return *der;
}

std::string asBinary(const std::vector<uint8_t>& der) { return std::string(der.begin(), der.end()); }

class TrustListTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir_ / "pki/trusted"); }
  std::string trusted(const std::string& name) const { return dir_ / ("pki/trusted/" + name); }

  TempDir dir_;
  TrustList list_{dir_.path().string()};
  system_clock::time_point now_ = system_clock::now();
  std::vector<uint8_t> server_ = makeCertificate(now_ - hours(1), now_ + hours(24));
  std::vector<uint8_t> other_ = makeCertificate(now_ - hours(1), now_ + hours(24));
};

TEST_F(TrustListTest, AcceptsATrustedCertificateInDerOrPem) {
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"server.der", asBinary(server_)},
      {"bundle.pem", EncodePem({"CERTIFICATE", other_}) + EncodePem({"CERTIFICATE", server_})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ / "pki/trusted");
    std::filesystem::create_directories(dir_ / "pki/trusted");
    writeText(trusted(c.name), c.content);
    Error error = list_.Check(server_, now_);
    EXPECT_FALSE(error) << error.message();
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "pki/rejected"));
}

TEST_F(TrustListTest, RefusesAnUnknownCertificateAndSavesItForTheOperator) {
  writeText(trusted("other.der"), asBinary(other_));
  writeText(trusted("broken.pem"), "-----BEGIN CERTIFICATE-----\nnope\n-----END CERTIFICATE-----\n");
  logger::LogCapture log;

  Error error = list_.Check(server_, now_);
  ASSERT_TRUE(error);
  const std::string thumbprint = CertificateThumbprint(server_);
  EXPECT_EQ(thumbprint.size(), 40u);
  EXPECT_NE(error.message().find(thumbprint), std::string::npos) << error.message();
  EXPECT_NE(error.message().find(list_.TrustedDir()), std::string::npos) << error.message();
  EXPECT_NE(error.message().find("not trusted"), std::string::npos);

  std::string saved = dir_ / ("pki/rejected/" + thumbprint + ".der");
  EXPECT_EQ(readText(saved), asBinary(server_));
  EXPECT_TRUE(log.contains("Skipping " + trusted("broken.pem") + " in the trust list"));

  // Moving the saved file into the trusted folder trusts it.
  std::filesystem::rename(saved, trusted(thumbprint + ".der"));
  EXPECT_FALSE(list_.Check(server_, now_));
}

TEST_F(TrustListTest, RefusesATrustedCertificateOutsideItsValidity) {
  auto expired = makeCertificate(now_ - hours(48), now_ - hours(24));
  auto future = makeCertificate(now_ + hours(24), now_ + hours(48));
  writeText(trusted("expired.der"), asBinary(expired));
  writeText(trusted("future.der"), asBinary(future));
  for (const auto* der : {&expired, &future}) {
    Error error = list_.Check(*der, now_);
    ASSERT_TRUE(error);
    EXPECT_NE(error.message().find("not valid now"), std::string::npos) << error.message();
    EXPECT_NE(error.message().find(CertificateThumbprint(*der)), std::string::npos);
  }
}

TEST_F(TrustListTest, RefusesWhenThereIsNoTrustListOrNoCertificate) {
  std::filesystem::remove_all(dir_ / "pki");
  EXPECT_TRUE(list_.Check(server_, now_));
  EXPECT_TRUE(std::filesystem::exists(dir_ / ("pki/rejected/" + CertificateThumbprint(server_) + ".der")));

  Error garbage = list_.Check({0x30, 0x03, 0x01}, now_);
  ASSERT_TRUE(garbage);
  EXPECT_NE(garbage.message().find("not a valid DER certificate"), std::string::npos);
  EXPECT_TRUE(list_.Check({}, now_));
}

}  // namespace
}  // namespace velmora
