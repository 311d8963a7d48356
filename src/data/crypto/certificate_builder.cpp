/*
 * Builds self-signed X.509 version 3 certificates with OpenSSL and returns them DER-encoded.
 * generateRsaKey, randomSerialNumber and namesForHosts produce the key, serial number and
 * alternative names that a caller can pass to createCertificate. That function fills in the fields
 * and extensions first and signs afterwards, since the signature covers them. Failed OpenSSL calls
 * become an Error whose text comes from opensslReason.
 */
#include "data/crypto/certificate_builder.h"

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>

#include "data/crypto/x509_ptr.h"

namespace velmora::crypto {
namespace {

// Reports the oldest queued OpenSSL error and discards the rest, so that a later failure does not
// pick up a stale reason. The fallback is used when nothing was queued.
std::string opensslReason(const std::string& fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

bool isIpAddress(const std::string& text) {
  // Sixteen bytes hold an IPv6 address, the larger of the two; the parsed bytes themselves are not
  // used.
  unsigned char buffer[16];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// Alternative names of type DNS and URI are stored as IA5String, which has 7-bit characters.
bool isAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

struct BnFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
// Frees the names in the stack along with the stack itself.
struct NamesFree {
  void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
};

// Adds one name of `type` (GEN_DNS, GEN_URI) holding `text` as an IA5String.
bool addTextName(GENERAL_NAMES* names, int type, const std::string& text) {
  GENERAL_NAME* name = GENERAL_NAME_new();
  ASN1_IA5STRING* value = ASN1_IA5STRING_new();
  if (name == nullptr || value == nullptr || ASN1_STRING_set(value, text.data(), static_cast<int>(text.size())) != 1) {
    // Nothing owns the two objects yet, so both are freed; the free functions accept null.
    GENERAL_NAME_free(name);
    ASN1_IA5STRING_free(value);
    return false;
  }
  // The name owns the value from here on, so freeing the name is enough if the push fails. After a
  // successful push the stack owns both.
  GENERAL_NAME_set0_value(name, type, value);
  if (sk_GENERAL_NAME_push(names, name) == 0) {
    GENERAL_NAME_free(name);
    return false;
  }
  return true;
}

// The address is stored as raw bytes, 4 for IPv4 and 16 for IPv6. Ownership passes from the octet
// string to the name and then to the stack, as in addTextName.
bool addIpName(GENERAL_NAMES* names, const std::string& text) {
  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(text.c_str());
  if (ip == nullptr) return false;
  GENERAL_NAME* name = GENERAL_NAME_new();
  if (name == nullptr) {
    ASN1_OCTET_STRING_free(ip);
    return false;
  }
  GENERAL_NAME_set0_value(name, GEN_IPADD, ip);
  if (sk_GENERAL_NAME_push(names, name) == 0) {
    GENERAL_NAME_free(name);
    return false;
  }
  return true;
}

// The value uses OpenSSL's configuration syntax, where a leading "critical," marks the extension
// as critical. X509_add_ext stores a copy, so the extension is freed whether or not adding it
// worked.
bool addExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

}  // namespace

void PrivateKeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

Result<PrivateKey> generateRsaKey(int bits) {
  // Checked before the cast below, which would turn a negative size into a huge one.
  if (bits < 512 || bits > 16384) return Error("unsupported RSA key size " + std::to_string(bits));
  PrivateKey key(EVP_RSA_gen(static_cast<unsigned int>(bits)));
  if (!key) return Error(opensslReason("RSA key generation failed"));
  return key;
}

Result<std::vector<uint8_t>> randomSerialNumber() {
  std::unique_ptr<BIGNUM, BnFree> limit(BN_new());
  std::unique_ptr<BIGNUM, BnFree> serial(BN_new());
  // Shifting 1 left by 128 gives an exclusive upper limit of 2^128, so the serial number fits in
  // 16 bytes.
  if (!limit || !serial || BN_lshift(limit.get(), BN_value_one(), 128) != 1 ||
      BN_priv_rand_range(serial.get(), limit.get()) != 1) {
    return Error(opensslReason("random source failed"));
  }
  // The vector is as long as the value needs, without leading zeros: 255 takes one byte, 256 takes
  // two.
  std::vector<uint8_t> out(static_cast<size_t>(BN_num_bytes(serial.get())));
  BN_bn2bin(serial.get(), out.data());
  return out;
}

bool parsesAsUriReference(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return false;  // control characters
    if (c == '%') {
      // Both hex digits must lie inside the text: "%41" passes, "%4" does not.
      if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        return false;  // a broken percent escape
      }
    }
  }
  // A scheme is a letter followed by letters, digits, "+", "-" or ".", then ":".
  size_t colon = text.find(':');
  if (colon == 0) return false;  // a scheme cannot be empty
  // A colon was found, so the text is not empty and text[0] can be read.
  bool hasScheme = colon != std::string::npos && std::isalpha(static_cast<unsigned char>(text[0]));
  for (size_t i = 1; hasScheme && i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') hasScheme = false;
  }
  if (hasScheme) return true;
  // Without a scheme, a colon in the first path segment would be read as one.
  size_t slash = text.find('/');
  return colon == std::string::npos || (slash != std::string::npos && slash < colon);
}

// Pieces are neither trimmed nor dropped when empty, so an empty input still gives one empty DNS
// name and one empty URI.
SubjectAltNames namesForHosts(const std::string& hosts) {
  SubjectAltNames names;
  size_t start = 0;
  for (;;) {
    size_t comma = hosts.find(',', start);
    std::string piece = hosts.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (isIpAddress(piece)) {
      names.ipAddresses.push_back(piece);
    } else {
      names.dnsNames.push_back(piece);
    }
    if (parsesAsUriReference(piece)) names.uris.push_back(piece);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

Result<std::vector<uint8_t>> createCertificate(const CertificateTemplate& tmpl, EVP_PKEY* key) {
  // IP addresses are left out of this check because addIpName parses them and fails on malformed
  // text.
  for (const auto& list : {tmpl.names.dnsNames, tmpl.names.uris}) {
    for (const auto& text : list) {
      if (!isAscii(text)) return Error("subject alternative name \"" + text + "\" is not ASCII text");
    }
  }
  if (key == nullptr) return Error("no key");
  X509Ptr cert(X509_new());
  std::unique_ptr<BIGNUM, BnFree> serial(
      BN_bin2bn(tmpl.serialNumber.data(), static_cast<int>(tmpl.serialNumber.size()), nullptr));
  // Extensions require version 3. The serial bytes are read as big-endian and written straight
  // into the certificate's own field.
  if (!cert || !serial || X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
    return Error(opensslReason("cannot set up the certificate"));
  }
  auto seconds = [](std::chrono::system_clock::time_point t) { return std::chrono::system_clock::to_time_t(t); };
  if (ASN1_TIME_set(X509_getm_notBefore(cert.get()), seconds(tmpl.notBefore)) == nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(cert.get()), seconds(tmpl.notAfter)) == nullptr) {
    return Error(opensslReason("cannot set the validity period"));
  }
  // The subject belongs to the certificate, so it is edited in place and not freed. The issuer is
  // a copy of it, which is why the entry is added first. The key stays the caller's to free.
  X509_NAME* subject = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(kCertificateOrganisation), -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), subject) != 1 || X509_set_pubkey(cert.get(), key) != 1) {
    return Error(opensslReason("cannot set subject or key"));
  }

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is passed as both issuer and subject, as it is self-signed.
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  if (!addExtension(cert.get(), &ctx, NID_key_usage,
                    "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyCertSign") ||
      !addExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth,clientAuth") ||
      !addExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE")) {
    return Error(opensslReason("cannot add an extension"));
  }

  std::unique_ptr<GENERAL_NAMES, NamesFree> names(sk_GENERAL_NAME_new_null());
  if (!names) return Error(opensslReason("cannot build the alternative names"));
  // Names go in the order DNS, e-mail, IP, URI, as in the usual templates.
  for (const auto& dns : tmpl.names.dnsNames) {
    if (!addTextName(names.get(), GEN_DNS, dns)) return Error(opensslReason("cannot add DNS name " + dns));
  }
  for (const auto& ip : tmpl.names.ipAddresses) {
    if (!addIpName(names.get(), ip)) return Error(opensslReason("cannot add IP address " + ip));
  }
  for (const auto& uri : tmpl.names.uris) {
    if (!addTextName(names.get(), GEN_URI, uri)) return Error(opensslReason("cannot add URI " + uri));
  }
  // Without names the extension is left out altogether. The call encodes the names into the
  // certificate, so the stack is still freed here.
  if (sk_GENERAL_NAME_num(names.get()) > 0 &&
      X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) != 1) {
    return Error(opensslReason("cannot add the alternative names"));
  }

  // Fields changed after this point would no longer match the signature.
  if (X509_sign(cert.get(), key, EVP_sha256()) <= 0) return Error(opensslReason("signing failed"));
  int length = i2d_X509(cert.get(), nullptr);
  if (length <= 0) return Error(opensslReason("cannot encode the certificate"));
  std::vector<uint8_t> der(static_cast<size_t>(length));
  // The first i2d_X509 call only measured the length. The second one advances the pointer it is
  // given, so it gets a separate variable.
  unsigned char* out = der.data();
  i2d_X509(cert.get(), &out);
  return der;
}

}  // namespace velmora::crypto
