/*
 * Turns DER or PEM input into a Certificate that owns plain copies of what its accessors return.
 * Parsing decodes with OpenSSL, encodes the result again as DER, and takes the thumbprint from
 * that encoding. The key, validity period and URI follow from the same decoded object. A chain is
 * handled by measuring its first certificate and passing just those bytes to the ordinary parse.
 * Any failing step but a missing URI returns an error instead of a partly filled certificate.
 */
#include "crypto/certificate.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <climits>
#include <ctime>

#include "crypto/openssl_util.h"
#include "crypto/symmetric.h"

namespace opcua::crypto {
namespace {

bool looksLikePem(ByteView data) {
  static constexpr std::string_view kMarker = "-----BEGIN";
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  return text.find(kMarker) != std::string_view::npos;
}

Result<std::chrono::system_clock::time_point> toTimePoint(const ASN1_TIME* time) {
  struct tm parts {};
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return Error("bad certificate time");
  // timegm reads the fields as UTC; mktime would shift the validity period by the local time zone.
  time_t seconds = timegm(&parts);
  return std::chrono::system_clock::from_time_t(seconds);
}

std::string firstUri(X509* cert) {
  // The call returns a decoded list that this function owns and must free, so the URI is copied
  // out first. Null, as when the extension is absent, gives an empty string.
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (names == nullptr) return {};
  std::string uri;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type == GEN_URI) {
      const ASN1_IA5STRING* s = name->d.uniformResourceIdentifier;
      uri.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), static_cast<size_t>(ASN1_STRING_length(s)));
      break;
    }
  }
  GENERAL_NAMES_free(names);
  return uri;
}

}  // namespace

std::string toHex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // The high half comes first: 0xa5 becomes "a5", and 0x07 keeps its leading zero.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

Result<Certificate> Certificate::parse(ByteView derOrPem) {
  if (derOrPem.empty()) return Error("empty certificate");
  // The size is later narrowed to a signed type for OpenSSL, so larger input is refused before any
  // cast.
  if (derOrPem.size() > INT_MAX) return Error("certificate too long");
  detail::X509Ptr x509;
  if (looksLikePem(derOrPem)) {
    auto bio = detail::memoryBio(derOrPem.data(), derOrPem.size());
    x509.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!x509) return Error(detail::opensslError("no PEM certificate found"));
  } else {
    const unsigned char* p = derOrPem.data();
    x509.reset(d2i_X509(nullptr, &p, static_cast<long>(derOrPem.size())));
    if (!x509) return Error(detail::opensslError("bad DER certificate"));
    // d2i_X509 moves `p` past what it decoded, so anything short of the end means extra data
    // follows the certificate.
    if (p != derOrPem.data() + derOrPem.size()) return Error("bad DER certificate: trailing bytes");
  }

  Certificate cert;
  // Called with null, i2d_X509 only reports the length. The second call writes and advances the
  // pointer it is given, hence the separate `out`. PEM input thus also ends up as DER, and der_
  // must be filled before it is hashed.
  int length = i2d_X509(x509.get(), nullptr);
  if (length <= 0) return Error(detail::opensslError("cannot encode certificate"));
  cert.der_.resize(static_cast<size_t>(length));
  unsigned char* out = cert.der_.data();
  i2d_X509(x509.get(), &out);
  cert.thumbprint_ = sha1(cert.der_);

  EVP_PKEY* pkey = X509_get0_pubkey(x509.get());
  auto key = RsaKey::fromEvp(pkey);
  if (!key) return Error("certificate does not hold an RSA public key");
  cert.publicKey_ = *key;

  auto notBefore = toTimePoint(X509_get0_notBefore(x509.get()));
  auto notAfter = toTimePoint(X509_get0_notAfter(x509.get()));
  if (!notBefore || !notAfter) return Error("certificate has a bad validity period");
  cert.notBefore_ = *notBefore;
  cert.notAfter_ = *notAfter;
  cert.applicationUri_ = firstUri(x509.get());
  return cert;
}

Result<Certificate> Certificate::parseFirstOfChain(ByteView der) {
  if (der.empty()) return Error("empty certificate");
  if (der.size() > INT_MAX) return Error("certificate too long");
  const unsigned char* p = der.data();
  detail::X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!x509) return Error(detail::opensslError("bad DER certificate"));
  // For certificates of 900 and 1100 bytes end to end, `used` is 900. The cut is needed because
  // parse refuses trailing bytes; the later certificates are not examined.
  size_t used = static_cast<size_t>(p - der.data());
  return parse(der.first(used));
}

std::string Certificate::thumbprintHex() const { return toHex(thumbprint_); }

}  // namespace opcua::crypto
