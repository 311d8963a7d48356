// Security policy Basic256Sha256: RSA-OAEP (SHA-1) and RSA PKCS#1 v1.5
// SHA-256 for the asymmetric part; P_SHA256, AES-256-CBC and HMAC-SHA256 for
// the symmetric part.
#include <algorithm>
#include <string>

#include "crypto/certificate.h"
#include "crypto/rsa.h"
#include "crypto/symmetric.h"
#include "opcua/services.h"
#include "secure_channel/security_policy.h"

namespace opcua {
namespace {

constexpr size_t kSigningKeyLength = 32;
constexpr size_t kEncryptingKeyLength = crypto::kAes256KeySize;
constexpr size_t kIvLength = crypto::kAesBlockSize;
constexpr size_t kNonceLength = 32;
// The policy's asymmetric key lengths, in bytes (2048 to 4096 bits).
constexpr size_t kMinKeyBytes = 2048 / 8;
constexpr size_t kMaxKeyBytes = 4096 / 8;

struct KeySet {
  Bytes signingKey;
  Bytes encryptingKey;
  Bytes iv;
};

KeySet deriveKeySet(ByteView secret, ByteView seed) {
  Bytes stream = crypto::pSha256(secret, seed, kSigningKeyLength + kEncryptingKeyLength + kIvLength);
  auto at = stream.begin();
  KeySet keys;
  keys.signingKey.assign(at, at + kSigningKeyLength);
  at += kSigningKeyLength;
  keys.encryptingKey.assign(at, at + kEncryptingKeyLength);
  at += kEncryptingKeyLength;
  keys.iv.assign(at, at + kIvLength);
  return keys;
}

class Basic256Sha256Keys final : public ChannelKeys {
 public:
  Basic256Sha256Keys(KeySet local, KeySet remote) : local_(std::move(local)), remote_(std::move(remote)) {}

  size_t signatureSize() const override { return crypto::kSha256Size; }
  size_t encryptionBlockSize() const override { return crypto::kAesBlockSize; }

  Result<Bytes> sign(ByteView data) const override { return crypto::hmacSha256(local_.signingKey, data); }

  Error verify(ByteView data, ByteView signature) const override {
    if (!crypto::constantTimeEqual(crypto::hmacSha256(remote_.signingKey, data), signature)) {
      return Error("message signature does not verify");
    }
    return Error();
  }

  Error encrypt(std::span<uint8_t> data) const override {
    return crypt(data, local_, true);
  }
  Error decrypt(std::span<uint8_t> data) const override {
    return crypt(data, remote_, false);
  }

 private:
  static Error crypt(std::span<uint8_t> data, const KeySet& keys, bool encrypt) {
    auto out = encrypt ? crypto::aes256CbcEncrypt(keys.encryptingKey, keys.iv, data)
                       : crypto::aes256CbcDecrypt(keys.encryptingKey, keys.iv, data);
    if (!out) return out.error();
    std::copy(out->begin(), out->end(), data.begin());
    return Error();
  }

  KeySet local_;
  KeySet remote_;
};

class Basic256Sha256Policy final : public SecurityPolicy {
 public:
  Basic256Sha256Policy(crypto::Certificate local, crypto::RsaKey privateKey, crypto::Certificate remote)
      : local_(std::move(local)), privateKey_(std::move(privateKey)), remote_(std::move(remote)) {}

  std::string_view uri() const override { return kSecurityPolicyBasic256Sha256Uri; }
  std::string_view asymmetricSignatureAlgorithmUri() const override {
    return "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
  }
  std::string_view asymmetricEncryptionAlgorithmUri() const override {
    return "http://www.w3.org/2001/04/xmlenc#rsa-oaep";
  }

  const Bytes& localCertificate() const override { return local_.der(); }
  const Bytes& remoteCertificate() const override { return remote_.der(); }
  Bytes localCertificateThumbprint() const override { return local_.thumbprint(); }
  Bytes remoteCertificateThumbprint() const override { return remote_.thumbprint(); }

  size_t nonceLength() const override { return kNonceLength; }
  Result<Bytes> generateNonce() const override { return crypto::randomBytes(kNonceLength); }

  size_t asymLocalSignatureSize() const override { return privateKey_.sizeBytes(); }
  size_t asymRemoteSignatureSize() const override { return remote_.publicKey().sizeBytes(); }
  size_t asymRemotePlainBlockSize() const override { return crypto::rsaOaepPlainBlockSize(remote_.publicKey()); }
  size_t asymRemoteCipherBlockSize() const override { return crypto::rsaOaepCipherBlockSize(remote_.publicKey()); }
  size_t asymLocalPlainBlockSize() const override { return crypto::rsaOaepPlainBlockSize(privateKey_); }
  size_t asymLocalCipherBlockSize() const override { return crypto::rsaOaepCipherBlockSize(privateKey_); }

  Result<Bytes> asymSign(ByteView data) const override { return crypto::rsaSha256Sign(privateKey_, data); }
  Error asymVerify(ByteView data, ByteView signature) const override {
    return crypto::rsaSha256Verify(remote_.publicKey(), data, signature);
  }
  Result<Bytes> asymEncrypt(ByteView plain) const override {
    return crypto::rsaOaepEncrypt(remote_.publicKey(), plain);
  }
  Result<Bytes> asymDecrypt(ByteView cipher) const override {
    return crypto::rsaOaepDecrypt(privateKey_, cipher);
  }

  Result<std::unique_ptr<ChannelKeys>> deriveKeys(ByteView clientNonce, ByteView serverNonce) const override {
    if (clientNonce.size() != kNonceLength || serverNonce.size() != kNonceLength) {
      return Error("Basic256Sha256 needs nonces of 32 bytes");
    }
    // The client is the local side: its keys protect what it sends.
    KeySet local = deriveKeySet(serverNonce, clientNonce);
    KeySet remote = deriveKeySet(clientNonce, serverNonce);
    return std::unique_ptr<ChannelKeys>(std::make_unique<Basic256Sha256Keys>(std::move(local), std::move(remote)));
  }

 private:
  crypto::Certificate local_;
  crypto::RsaKey privateKey_;
  crypto::Certificate remote_;
};

Error checkKeyLength(size_t bytes, const char* whose) {
  if (bytes < kMinKeyBytes || bytes > kMaxKeyBytes) {
    return Error(std::string("Basic256Sha256: ") + whose + " RSA key must have 2048 to 4096 bits, has " +
                 std::to_string(bytes * 8));
  }
  return Error();
}

}  // namespace

Result<std::unique_ptr<SecurityPolicy>> makeBasic256Sha256Policy(const PolicyCredentials& credentials) {
  if (credentials.localCertificate.empty()) return Error("Basic256Sha256: no client certificate");
  if (credentials.localPrivateKeyPem.empty()) return Error("Basic256Sha256: no client private key");
  if (credentials.remoteCertificate.empty()) return Error("Basic256Sha256: no server certificate");

  auto local = crypto::Certificate::parse(credentials.localCertificate);
  if (!local) return Error("Basic256Sha256: client certificate: " + local.error().message());
  auto key = crypto::RsaKey::fromPrivateKeyPem(credentials.localPrivateKeyPem);
  if (!key) return Error("Basic256Sha256: client private key: " + key.error().message());
  if (!local->publicKey().samePublicKey(*key)) {
    return Error("Basic256Sha256: the private key does not belong to the client certificate");
  }
  auto remote = crypto::Certificate::parseFirstOfChain(credentials.remoteCertificate);
  if (!remote) return Error("Basic256Sha256: server certificate: " + remote.error().message());
  if (Error e = checkKeyLength(key->sizeBytes(), "client")) return e;
  if (Error e = checkKeyLength(remote->publicKey().sizeBytes(), "server")) return e;

  return std::unique_ptr<SecurityPolicy>(
      std::make_unique<Basic256Sha256Policy>(std::move(*local), std::move(*key), std::move(*remote)));
}

}  // namespace opcua
