/*
 * Loads a PEM certificate and a PEM private key, checks that they belong together, and returns the
 * certificate as DER beside the key's own PEM text. The certificate is parsed first because the
 * key is compared with its public key. Once the key text has been read, each failure path wipes it
 * before returning.
 */
#include "data/crypto/key_pair.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "data/crypto/x509_ptr.h"
#include "utils/file_read.h"

namespace velmora {
namespace {

struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

// The BIO reads the string's memory without copying it, so `data` must outlive the BIO.
std::unique_ptr<BIO, BioFree> memoryBio(const std::string& data) {
  return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
}

// OPENSSL_cleanse is used because a compiler may drop a plain overwrite of memory that is not read
// again.
void wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

// A certificate without the extension gives null names, so the loop is skipped and the result is
// empty.
std::string firstUri(X509* cert) {
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  std::string uri;
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type == GEN_URI) {
      const ASN1_IA5STRING* text = name->d.uniformResourceIdentifier;
      uri.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                 static_cast<size_t>(ASN1_STRING_length(text)));
      break;
    }
  }
  GENERAL_NAMES_free(names);
  return uri;
}

}  // namespace

Result<ClientKeyPair> loadX509KeyPair(const std::string& certFile, const std::string& keyFile) {
  auto certText = readRegularFile(certFile);
  if (!certText) return certText.error();
  auto certBio = memoryBio(*certText);
  X509Ptr cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  if (!cert) return Error("no PEM certificate found in " + certFile);

  auto keyText = readRegularFile(keyFile);
  if (!keyText) return keyText.error();
  auto keyBio = memoryBio(*keyText);
  std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  if (!key) {
    wipe(*keyText);
    return Error("no PEM private key found in " + keyFile);
  }
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    wipe(*keyText);
    return Error("the private key in " + keyFile + " is not an RSA key");
  }
  // Only 1 means a match; 0 and the negative results, such as for differing key types, are all
  // refused.
  if (EVP_PKEY_eq(X509_get0_pubkey(cert.get()), key.get()) != 1) {
    wipe(*keyText);
    ERR_clear_error();
    return Error("the private key in " + keyFile + " does not match the certificate in " + certFile);
  }

  ClientKeyPair pair;
  // The null output only measures the length. The second call writes and advances its pointer,
  // hence the separate `out`.
  int length = i2d_X509(cert.get(), nullptr);
  if (length <= 0) {
    wipe(*keyText);
    return Error("cannot encode the certificate of " + certFile);
  }
  pair.certificateDer.resize(static_cast<size_t>(length));
  unsigned char* out = pair.certificateDer.data();
  i2d_X509(cert.get(), &out);
  pair.privateKeyPem = std::move(*keyText);
  pair.applicationUri = firstUri(cert.get());
  return pair;
}

}  // namespace velmora
