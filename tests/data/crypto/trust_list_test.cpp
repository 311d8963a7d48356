// The trust list of server certificates and the rejected folder.
#include "data/crypto/trust_list.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>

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

// The key is generated at the first call and reused by later ones, since making an RSA key is
// slow. Certificates from here therefore share one key and one set of names and differ by their
// random serial number and validity. A trust list that compared only the public key would take
// server_ for other_.
std::vector<uint8_t> makeCertificate(system_clock::time_point notBefore, system_clock::time_point notAfter) {
  static auto key = crypto::generateRsaKey(2048);
  crypto::CertificateTemplate tmpl;
  tmpl.serialNumber = *crypto::randomSerialNumber();
  tmpl.notBefore = notBefore;
  tmpl.notAfter = notAfter;
  tmpl.names = crypto::namesForHosts("urn:test:server");
  auto der = crypto::createCertificate(tmpl, key->get());
  EXPECT_TRUE(der.ok()) << der.error().message();
  return *der;
}

// Copies by range, so zero bytes inside the DER stay in the string and its length is exact.
std::string asBinary(const std::vector<uint8_t>& der) { return std::string(der.begin(), der.end()); }

// The member order matters: list_ is built from dir_, and server_ and other_ from now_. SetUp
// makes the trusted folder only, so a test can take the existence of pki/rejected as proof that
// something was saved.
class TrustListTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir_ / "pki/trusted"); }
  std::string trusted(const std::string& name) const { return dir_ / ("pki/trusted/" + name); }

  TempDir dir_;
  TrustList list_{dir_.path().string()};
  // Read once and handed to check(), so the validity windows and the check use the same instant
  // however long a test runs.
  system_clock::time_point now_ = system_clock::now();
  std::vector<uint8_t> server_ = makeCertificate(now_ - hours(1), now_ + hours(24));
  std::vector<uint8_t> other_ = makeCertificate(now_ - hours(1), now_ + hours(24));
};

TEST_F(TrustListTest, AcceptsATrustedCertificateInDerOrPem) {
  // The bundle holds other_ first and server_ second, so it passes only if the blocks after the
  // first are read too.
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"server.der", asBinary(server_)},
      {"bundle.pem", encodePem({"CERTIFICATE", other_}) + encodePem({"CERTIFICATE", server_})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, server.der from the first case would still be there and the PEM case would
    // pass without its bundle being read.
    std::filesystem::remove_all(dir_ / "pki/trusted");
    std::filesystem::create_directories(dir_ / "pki/trusted");
    writeText(trusted(c.name), c.content);
    // An Error converts to true when it holds a failure, so EXPECT_FALSE means the certificate was
    // accepted.
    Error error = list_.check(server_, now_);
    EXPECT_FALSE(error) << error.message();
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "pki/rejected"));
}

TEST_F(TrustListTest, RefusesAnUnknownCertificateAndSavesItForTheOperator) {
  writeText(trusted("other.der"), asBinary(other_));
  // One unreadable file must cost a log line, not the whole scan.
  writeText(trusted("broken.pem"), "-----BEGIN CERTIFICATE-----\nnope\n-----END CERTIFICATE-----\n");
  logger::LogCapture log;

  Error error = list_.check(server_, now_);
  ASSERT_TRUE(error);
  const std::string thumbprint = certificateThumbprint(server_);
  EXPECT_EQ(thumbprint.size(), 40u);
  EXPECT_NE(error.message().find(thumbprint), std::string::npos) << error.message();
  EXPECT_NE(error.message().find(list_.trustedDir()), std::string::npos) << error.message();
  EXPECT_NE(error.message().find("not trusted"), std::string::npos);

  std::string saved = dir_ / ("pki/rejected/" + thumbprint + ".der");
  // The saved bytes equal what the server sent, which is why a plain rename is enough to trust it
  // below.
  EXPECT_EQ(readText(saved), asBinary(server_));
  EXPECT_TRUE(log.contains("Skipping " + trusted("broken.pem") + " in the trust list"));

  // Moving the saved file into the trusted folder trusts it.
  std::filesystem::rename(saved, trusted(thumbprint + ".der"));
  // The same list_ object refused this certificate a moment ago, so check() has to look at the
  // folder again and not keep an earlier answer.
  EXPECT_FALSE(list_.check(server_, now_));
}

TEST_F(TrustListTest, RefusesATrustedCertificateOutsideItsValidity) {
  // The first window closed 24 hours before now_, the second opens 24 hours after it. Both files
  // go into the trusted folder, so only the dates can cause the refusal.
  auto expired = makeCertificate(now_ - hours(48), now_ - hours(24));
  auto future = makeCertificate(now_ + hours(24), now_ + hours(48));
  writeText(trusted("expired.der"), asBinary(expired));
  writeText(trusted("future.der"), asBinary(future));
  for (const auto* der : {&expired, &future}) {
    Error error = list_.check(*der, now_);
    ASSERT_TRUE(error);
    EXPECT_NE(error.message().find("not valid now"), std::string::npos) << error.message();
    EXPECT_NE(error.message().find(certificateThumbprint(*der)), std::string::npos);
  }
}

TEST_F(TrustListTest, RefusesWhenThereIsNoTrustList) {
  // This removes the parent folder as well, so saving the refused certificate has to create pki
  // and pki/rejected.
  std::filesystem::remove_all(dir_ / "pki");
  EXPECT_TRUE(list_.check(server_, now_));
  EXPECT_TRUE(std::filesystem::exists(dir_ / ("pki/rejected/" + certificateThumbprint(server_) + ".der")));
}

// A hostile endpoint may send anything as its certificate, at every start:
// only a certificate of a sane size is written to disk.
TEST_F(TrustListTest, SavesNothingThatIsNotACertificateOfSaneSize) {
  std::vector<uint8_t> random(4 * 1024 * 1024);
  // The fixed seed gives the same bytes in each run.
  std::mt19937 bits(14);
  for (auto& byte : random) byte = static_cast<uint8_t>(bits());
  crypto::CertificateTemplate tmpl;
  tmpl.serialNumber = *crypto::randomSerialNumber();
  tmpl.notBefore = now_ - hours(1);
  tmpl.notAfter = now_ + hours(24);
  // A name is 26 to 29 characters long, so 3000 of them take at least 78000 bytes, above the 65536
  // limit before the rest of the certificate is counted.
  for (int i = 0; i < 3000; ++i) tmpl.names.dnsNames.push_back("feeder-" + std::to_string(i) + ".plant.example.com");
  auto key = crypto::generateRsaKey(2048);
  auto huge = crypto::createCertificate(tmpl, key->get());
  ASSERT_TRUE(huge.ok()) << huge.error().message();
  ASSERT_GT(huge->size(), 64u * 1024);
  // A parser that stops at the end of the certificate would accept this one; the check has to see
  // that a byte is left over.
  std::vector<uint8_t> trailing = server_;
  trailing.push_back(0);

  struct Case {
    const char* name;
    std::vector<uint8_t> der;
    std::string why;
  } cases[] = {
      {"4 MiB of random bytes", random, "is 4194304 bytes long, more than the 65536 a certificate may have"},
      {"a certificate over 64 KiB", *huge,
       "is " + std::to_string(huge->size()) + " bytes long, more than the 65536 a certificate may have"},
      {"bytes that are no certificate", {0x30, 0x03, 0x01}, "is not a valid DER certificate"},
      {"a certificate with a byte after it", trailing, "is not a valid DER certificate"},
      {"nothing", {}, "is not a valid DER certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error error = list_.check(c.der, now_);
    ASSERT_TRUE(error);
    // The full text is compared, so the thumbprint has to be present even for the empty input.
    // trustedDir() returns no trailing slash, which is why one is added here.
    EXPECT_EQ(error.message(), "server certificate " + certificateThumbprint(c.der) + " " + c.why +
                                   " (trusted certificates: " + list_.trustedDir() +
                                   "/; the certificate is not saved)");
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "pki/rejected"));
}

TEST_F(TrustListTest, TheRejectedFolderKeepsTheTwentyNewestSavedCertificates) {
  namespace fs = std::filesystem;
  const fs::path rejected = dir_.path() / "pki/rejected";
  fs::create_directories(rejected);
  const auto now = fs::file_time_type::clock::now();
  std::vector<std::string> earlier;  // newest first
  // Entry i is i + 1 hours old, from 1 hour for the first to 25 hours for the last. The time is
  // set after the write, because writing would reset it.
  for (uint8_t i = 0; i < 25; ++i) {
    earlier.push_back(certificateThumbprint({i}) + ".der");
    writeText(rejected / earlier.back(), "saved before");
    fs::last_write_time(rejected / earlier.back(), now - hours(i + 1));
  }
  // This is the oldest file in the folder, so a cleanup that went by age alone would delete it
  // first.
  writeText(rejected / "README.txt", "the operator's own file");
  fs::last_write_time(rejected / "README.txt", now - hours(1000));

  ASSERT_TRUE(list_.check(server_, now_));

  // The new certificate takes one of the twenty places, which leaves 19 for the earlier ones: ages
  // 1 to 19 hours stay, 20 to 25 go. Sets are compared because a directory is listed in no fixed
  // order.
  std::set<std::string> expected(earlier.begin(), earlier.begin() + 19);
  expected.insert(certificateThumbprint(server_) + ".der");
  expected.insert("README.txt");
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(rejected)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, expected);
}

}  // namespace
}  // namespace velmora
