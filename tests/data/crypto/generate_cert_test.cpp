// The client certificate and key files made by generate_cert.
#include "data/crypto/generate_cert.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "crypto_test_files.h"
#include "data/crypto/certificate_builder.h"
#include "utils/logger/log_capture.h"

namespace velmora {
namespace {

using testing::permissionsOf;
using testing::readPemCertificate;
using testing::readText;
using testing::TempDir;

std::string asText(const ASN1_STRING* s) {
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     static_cast<size_t>(ASN1_STRING_length(s)));
}

struct SanList {
  std::vector<std::string> dns, ip, uri;
};

SanList sansOf(X509* cert) {
  SanList out;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
    if (n->type == GEN_DNS) out.dns.push_back(asText(n->d.dNSName));
    if (n->type == GEN_URI) out.uri.push_back(asText(n->d.uniformResourceIdentifier));
    if (n->type == GEN_IPADD) {
      char text[INET6_ADDRSTRLEN] = {};
      int family = ASN1_STRING_length(n->d.iPAddress) == 4 ? AF_INET : AF_INET6;
      inet_ntop(family, ASN1_STRING_get0_data(n->d.iPAddress), text, sizeof text);
      out.ip.push_back(text);
    }
  }
  GENERAL_NAMES_free(names);
  return out;
}

std::string serialHex(X509* cert) {
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  char* hex = BN_bn2hex(bn);
  std::string out = hex;
  OPENSSL_free(hex);
  BN_free(bn);
  return out;
}

class GenerateCertTest : public ::testing::Test {
 protected:
  void SetUp() override { oldMask_ = ::umask(022); }
  void TearDown() override { ::umask(oldMask_); }
  TempDir dir_;
  mode_t oldMask_ = 0;
};

TEST_F(GenerateCertTest, TwoHostsGiveTheDocumentedCertificate) {
  logger::LogCapture log;
  auto before = std::chrono::system_clock::now();
  ASSERT_FALSE(generateCert("10.0.0.5,gateway", 2048, dir_ / "cert.pem", dir_ / "key.pem"));

  auto cert = readPemCertificate(dir_ / "cert.pem");
  ASSERT_TRUE(cert);
  EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);

  // Serial number: non-negative and below 2^128.
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr);
  EXPECT_FALSE(BN_is_negative(serial));
  EXPECT_LE(BN_num_bits(serial), 128);
  BN_free(serial);

  // Subject: the organisation only; issuer the same.
  X509_NAME* subject = X509_get_subject_name(cert.get());
  ASSERT_EQ(X509_NAME_entry_count(subject), 1);
  X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, 0);
  EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)), NID_organizationName);
  EXPECT_EQ(asText(X509_NAME_ENTRY_get_data(entry)), crypto::kCertificateOrganisation);
  EXPECT_EQ(X509_NAME_cmp(subject, X509_get_issuer_name(cert.get())), 0);

  // Valid from the moment of generation for exactly 365 days.
  int days = 0, seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert.get()), X509_get0_notAfter(cert.get())), 1);
  EXPECT_EQ(days, 365);
  EXPECT_EQ(seconds, 0);
  struct tm notBefore {};
  ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notBefore(cert.get()), &notBefore), 1);
  time_t start = timegm(&notBefore);
  EXPECT_GE(start, std::chrono::system_clock::to_time_t(before) - 1);
  EXPECT_LE(start, std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));

  // RSA-2048, exponent 65537, SHA-256 with RSA, signed by its own key.
  EVP_PKEY* pub = X509_get0_pubkey(cert.get());
  ASSERT_EQ(EVP_PKEY_get_base_id(pub), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(pub), 2048);
  BIGNUM* e = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(pub, "e", &e), 1);
  EXPECT_TRUE(BN_is_word(e, 65537));
  BN_free(e);
  EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_sha256WithRSAEncryption);
  EXPECT_EQ(X509_verify(cert.get(), pub), 1);

  // Usages and constraints.
  EXPECT_EQ(X509_get_key_usage(cert.get()),
            static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION | KU_KEY_ENCIPHERMENT |
                                  KU_DATA_ENCIPHERMENT | KU_KEY_CERT_SIGN));
  auto* eku = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert.get(), NID_ext_key_usage, nullptr, nullptr));
  ASSERT_NE(eku, nullptr);
  ASSERT_EQ(sk_ASN1_OBJECT_num(eku), 2);
  EXPECT_EQ(OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, 0)), NID_server_auth);
  EXPECT_EQ(OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, 1)), NID_client_auth);
  EXTENDED_KEY_USAGE_free(eku);
  auto* bc = static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(cert.get(), NID_basic_constraints, nullptr, nullptr));
  ASSERT_NE(bc, nullptr);
  EXPECT_FALSE(bc->ca);
  EXPECT_EQ(bc->pathlen, nullptr);
  BASIC_CONSTRAINTS_free(bc);

  // Names of the host list.
  SanList sans = sansOf(cert.get());
  EXPECT_EQ(sans.ip, std::vector<std::string>{"10.0.0.5"});
  EXPECT_EQ(sans.dns, std::vector<std::string>{"gateway"});
  EXPECT_EQ(sans.uri, (std::vector<std::string>{"10.0.0.5", "gateway"}));

  // The key file: PKCS #1 block of the certificate's key, 0600; the certificate 0666 less the umask.
  std::string keyPem = readText(dir_ / "key.pem");
  EXPECT_EQ(keyPem.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
  BIO* bio = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(key, pub), 1);
  EVP_PKEY_free(key);
  EXPECT_EQ(readText(dir_ / "cert.pem").rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
  EXPECT_EQ(permissionsOf(dir_ / "key.pem"), 0600u);
  EXPECT_EQ(permissionsOf(dir_ / "cert.pem"), 0644u);

  EXPECT_EQ(log.messages(logger::Level::Info),
            (std::vector<std::string>{"wrote " + (dir_ / "cert.pem") + "\n", "wrote " + (dir_ / "key.pem") + "\n"}));
}

TEST_F(GenerateCertTest, EachRunReplacesBothFilesWithANewIdentity) {
  ASSERT_FALSE(generateCert(applicationUri(), 2048, dir_ / "cert.pem", dir_ / "key.pem"));
  std::string firstKey = readText(dir_ / "key.pem");
  auto first = readPemCertificate(dir_ / "cert.pem");
  ::chmod((dir_ / "key.pem").c_str(), 0644);  // widened by someone in between

  ASSERT_FALSE(generateCert(applicationUri(), 2048, dir_ / "cert.pem", dir_ / "key.pem"));
  auto second = readPemCertificate(dir_ / "cert.pem");
  ASSERT_TRUE(first && second);
  EXPECT_NE(serialHex(first.get()), serialHex(second.get()));
  EXPECT_NE(EVP_PKEY_eq(X509_get0_pubkey(first.get()), X509_get0_pubkey(second.get())), 1);
  EXPECT_NE(readText(dir_ / "key.pem"), firstKey);
  // The private key never stays readable by others.
  EXPECT_EQ(permissionsOf(dir_ / "key.pem"), 0600u);

  // The fixed application URI: one DNS name and one URI, both its text; no IP address.
  SanList sans = sansOf(second.get());
  EXPECT_EQ(sans.dns, std::vector<std::string>{applicationUri()});
  EXPECT_EQ(sans.uri, std::vector<std::string>{applicationUri()});
  EXPECT_TRUE(sans.ip.empty());
}

TEST_F(GenerateCertTest, DefaultsAreCertAndKeyPemIn2048Bits) {
  char* old = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  EXPECT_FALSE(generateCert("gateway", 0, "", ""));
  EXPECT_EQ(::chdir(old), 0);
  ::free(old);
  auto cert = readPemCertificate(dir_ / "cert.pem");
  ASSERT_TRUE(cert);
  EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(cert.get())), 2048);
  EXPECT_FALSE(readText(dir_ / "key.pem").empty());
}

TEST_F(GenerateCertTest, KeyFileThatCannotBeOpenedIsOnlyReported) {
  logger::LogCapture log;
  std::string keyFile = dir_ / "missing-dir/key.pem";
  EXPECT_FALSE(generateCert("gateway", 2048, dir_ / "cert.pem", keyFile));
  EXPECT_TRUE(readPemCertificate(dir_ / "cert.pem"));
  auto info = log.messages(logger::Level::Info);
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[1].rfind("failed to open " + keyFile + " for writing: ", 0), 0u) << info[1];
}

// Every other failure is returned, naming the file or the step, for the
// start-up to end with at fatal level; nothing is written after it.
TEST_F(GenerateCertTest, FailuresAreReturnedNamingTheFile) {
  std::filesystem::create_directories(dir_ / "a-dir");
  struct Case {
    std::string certFile;
    int bits;
    std::string error;  // the start of the message
  };
  const Case cases[] = {
      {dir_ / "missing-dir/cert.pem", 2048,
       "failed to open " + (dir_ / "missing-dir/cert.pem") + " for writing: No such file or directory"},
      {dir_ / "a-dir", 2048, "failed to open " + (dir_ / "a-dir") + " for writing: Is a directory"},
      // Opens, but no write succeeds.
      {"/dev/full", 2048, "failed to write data to /dev/full: No space left on device"},
      {dir_ / "cert.pem", 17, "failed to generate private key: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.certFile);
    Error error = generateCert("gateway", c.bits, c.certFile, dir_ / "key.pem");
    ASSERT_TRUE(error);
    EXPECT_EQ(error.message().rfind(c.error, 0), 0u) << error.message();
    EXPECT_FALSE(std::filesystem::exists(dir_ / "key.pem"));
  }
}

TEST(PemBlockForKey, IsThePkcs1EncodingOfAnRsaKey) {
  EVP_PKEY* rsa = EVP_RSA_gen(2048);
  PemBlock block = pemBlockForKey(rsa);
  EXPECT_EQ(block.type, "RSA PRIVATE KEY");
  // PKCS #1 RSAPrivateKey: a SEQUENCE of nine INTEGERs (PKCS #8 would nest
  // an algorithm SEQUENCE and an OCTET STRING).
  const unsigned char* p = block.bytes.data();
  ASN1_SEQUENCE_ANY* seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(block.bytes.size()));
  ASSERT_NE(seq, nullptr);
  EXPECT_EQ(p, block.bytes.data() + block.bytes.size());
  ASSERT_EQ(sk_ASN1_TYPE_num(seq), 9);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(ASN1_TYPE_get(sk_ASN1_TYPE_value(seq, i)), V_ASN1_INTEGER);
  sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
  p = block.bytes.data();
  EVP_PKEY* back = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(block.bytes.size()));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(back, rsa), 1);
  EVP_PKEY_free(back);
  EVP_PKEY_free(rsa);

  EVP_PKEY* ec = EVP_EC_gen("P-256");
  EXPECT_TRUE(pemBlockForKey(ec).type.empty());
  EVP_PKEY_free(ec);
}

TEST(EncodePem, WrapsBase64At64Columns) {
  std::vector<uint8_t> bytes(49, 0xff);  // 64 characters, then one byte padded
  EXPECT_EQ(encodePem({"X", bytes}), "-----BEGIN X-----\n" + std::string(64, '/') + "\n/w==\n-----END X-----\n");
  EXPECT_EQ(encodePem({"X", {'M', 'a'}}), "-----BEGIN X-----\nTWE=\n-----END X-----\n");
}

TEST(NamesForHosts, SplitsTheHostListIntoNames) {
  struct Case {
    std::string hosts;
    std::vector<std::string> ip, dns, uri;
  } cases[] = {
      {"10.0.0.5,gateway", {"10.0.0.5"}, {"gateway"}, {"10.0.0.5", "gateway"}},
      {"urn:tavix:velmora-feeding-interface",
       {},
       {"urn:tavix:velmora-feeding-interface"},
       {"urn:tavix:velmora-feeding-interface"}},
      {"::1,fe80::1", {"::1", "fe80::1"}, {}, {"fe80::1"}},  // "fe80" reads as a scheme, "" cannot
      {"10.0.0.5:4840", {}, {"10.0.0.5:4840"}, {}},          // a colon in the first segment
      {"host name", {}, {"host name"}, {"host name"}},
      {"bad%zzescape", {}, {"bad%zzescape"}, {}},
      {"010.0.0.5", {}, {"010.0.0.5"}, {"010.0.0.5"}},  // leading zeros: not an address
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hosts);
    auto names = crypto::namesForHosts(c.hosts);
    EXPECT_EQ(names.ipAddresses, c.ip);
    EXPECT_EQ(names.dnsNames, c.dns);
    EXPECT_EQ(names.uris, c.uri);
  }
}

}  // namespace
}  // namespace velmora
