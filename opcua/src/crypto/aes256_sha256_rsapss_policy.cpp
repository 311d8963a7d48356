// Security policy Aes256_Sha256_RsaPss: RSA-OAEP with SHA-256 (and MGF1
// SHA-256) and RSA-PSS SHA-256 (salt of 32 bytes) for the asymmetric part;
// P_SHA256, AES-256-CBC and HMAC-SHA256 for the symmetric part.
#include "crypto/rsa_aes_policy.h"
#include "crypto/symmetric.h"
#include "opcua/services.h"

namespace opcua {
namespace {

constexpr crypto::RsaAesAlgorithms kAes256Sha256RsaPss{
    .name = "Aes256_Sha256_RsaPss",
    .uri = kSecurityPolicyAes256Sha256RsaPssUri,
    .signatureAlgorithmUri = "http://opcfoundation.org/UA/security/rsa-pss-sha2-256",
    .encryptionAlgorithmUri = "http://opcfoundation.org/UA/security/rsa-oaep-sha2-256",
    // node-opcua, among others, names the signature algorithm this way.
    .signatureAlgorithmAlias = "http://www.w3.org/2001/04/xmldsig-more#rsa-pss-sha256",
    .signature = crypto::RsaSignatureScheme::PssSha256,
    .oaepHash = crypto::OaepHash::Sha256,
    .signingKeyLength = 32,
    .encryptingKeyLength = crypto::kAes256KeySize,
    .ivLength = crypto::kAesBlockSize,
    .nonceLength = 32,
    .minKeyBits = 2048,
    .maxKeyBits = 4096,
};

}  // namespace

Result<std::unique_ptr<SecurityPolicy>> makeAes256Sha256RsaPssPolicy(const PolicyCredentials& credentials) {
  return crypto::makeRsaAesPolicy(kAes256Sha256RsaPss, credentials);
}

}  // namespace opcua
