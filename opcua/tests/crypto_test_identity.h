// Test identities for the crypto tests: a fresh RSA key with a self-signed
// certificate, made with OpenSSL directly so the code under test does not
// check itself.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace opcua::crypto::testing {

struct TestIdentity {
  std::vector<uint8_t> certificateDer;
  std::string certificatePem;
  std::string privateKeyPem;  // PKCS #1 "RSA PRIVATE KEY"
};

// `validFrom` / `validFor` relative to now; `uri` goes into the subject
// alternative names when not empty.
inline TestIdentity makeTestIdentity(int bits = 2048, const std::string& uri = "urn:test:peer",
                                     std::chrono::seconds validFrom = std::chrono::seconds(-60),
                                     std::chrono::seconds validFor = std::chrono::hours(24)) {
  EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned>(bits));
  X509* cert = X509_new();
  if (key == nullptr || cert == nullptr) throw std::runtime_error("test identity: OpenSSL failed");
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), static_cast<long>(validFrom.count()));
  X509_gmtime_adj(X509_getm_notAfter(cert), static_cast<long>((validFrom + validFor).count()));
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Test"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  if (!uri.empty()) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    std::string value = "URI:" + uri + ",DNS:localhost";
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, value.c_str());
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, key, EVP_sha256());

  TestIdentity id;
  int len = i2d_X509(cert, nullptr);
  id.certificateDer.resize(static_cast<size_t>(len));
  unsigned char* p = id.certificateDer.data();
  i2d_X509(cert, &p);

  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  id.certificatePem.assign(data, static_cast<size_t>(n));
  BIO_free(bio);

  bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  n = BIO_get_mem_data(bio, &data);
  id.privateKeyPem.assign(data, static_cast<size_t>(n));
  BIO_free(bio);

  X509_free(cert);
  EVP_PKEY_free(key);
  return id;
}

// Identities made once per process (RSA key generation is slow). The two
// sides get different key sizes, so a block size taken from the wrong key shows.
inline const TestIdentity& testClientIdentity() {
  static const TestIdentity id = makeTestIdentity(2048, "urn:test:client");
  return id;
}
inline const TestIdentity& testServerIdentity() {
  static const TestIdentity id = makeTestIdentity(3072, "urn:test:server");
  return id;
}

}  // namespace opcua::crypto::testing
