// The parts of the client certificate: its RSA key, random serial number,
// subject alternative names from a host list, and the signed certificate.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "utils/error.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace velmora::crypto {

// The organisation named in the subject; the only subject attribute.
inline constexpr const char* kCertificateOrganisation = "Tavix";
// Validity of a generated certificate: 365 days.
inline constexpr std::chrono::seconds kCertificateValidity{365 * 24 * 3600};

struct PrivateKeyFree {
  void operator()(EVP_PKEY* key) const;
};
using PrivateKey = std::unique_ptr<EVP_PKEY, PrivateKeyFree>;

// A new RSA key of `bits` bits, public exponent 65537.
Result<PrivateKey> generateRsaKey(int bits);

// A random serial number n with 0 <= n < 2^128, big-endian without leading zeros.
Result<std::vector<uint8_t>> randomSerialNumber();

struct SubjectAltNames {
  std::vector<std::string> ipAddresses;  // textual, as given
  std::vector<std::string> dnsNames;
  std::vector<std::string> uris;
};

// The host list split at every comma; per piece: an IP-address name if it is
// a textual IPv4 or IPv6 address, else a DNS name, and, independently, a URI
// name if it parses as a URI reference.
SubjectAltNames namesForHosts(const std::string& hosts);

// Whether `text` parses as a URI reference (absolute or relative).
bool parsesAsUriReference(const std::string& text);

struct CertificateTemplate {
  std::vector<uint8_t> serialNumber;  // big-endian
  std::chrono::system_clock::time_point notBefore;
  std::chrono::system_clock::time_point notAfter;
  SubjectAltNames names;
};

// The DER of a self-signed X.509 v3 certificate for `key`: subject and issuer
// O=kCertificateOrganisation, SHA-256 with RSA, key usages digitalSignature,
// contentCommitment, keyEncipherment, dataEncipherment and keyCertSign,
// extended key usages serverAuth and clientAuth, basic constraints cA false.
Result<std::vector<uint8_t>> createCertificate(const CertificateTemplate& tmpl, EVP_PKEY* key);

}  // namespace velmora::crypto
