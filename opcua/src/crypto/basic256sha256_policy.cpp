// Security policy Basic256Sha256: RSA-OAEP (SHA-1) and RSA PKCS#1 v1.5
// SHA-256 for the asymmetric part; P_SHA256, AES-256-CBC and HMAC-SHA256 for
// the symmetric part.
#include "crypto/rsa_aes_policy.h"
#include "crypto/symmetric.h"
#include "opcua/services.h"

namespace opcua {
namespace {

constexpr crypto::RsaAesAlgorithms kBasic256Sha256{
    .name = "Basic256Sha256",
    .uri = kSecurityPolicyBasic256Sha256Uri,
    .signatureAlgorithmUri = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256",
    .encryptionAlgorithmUri = "http://www.w3.org/2001/04/xmlenc#rsa-oaep",
    .signatureAlgorithmAlias = {},
    .signature = crypto::RsaSignatureScheme::Pkcs1v15Sha256,
    .oaepHash = crypto::OaepHash::Sha1,
    .signingKeyLength = 32,
    .encryptingKeyLength = crypto::kAes256KeySize,
    .ivLength = crypto::kAesBlockSize,
    .nonceLength = 32,
    .minKeyBits = 2048,
    .maxKeyBits = 4096,
};

}  // namespace

Result<std::unique_ptr<SecurityPolicy>> makeBasic256Sha256Policy(const PolicyCredentials& credentials) {
  return crypto::makeRsaAesPolicy(kBasic256Sha256, credentials);
}

}  // namespace opcua
