/*
 * Builds a client-side security policy from certificates and a private key and derives the
 * symmetric keys of a channel from two nonces. makeRsaAesPolicy checks the credentials first, so a
 * policy object exists only with a matching private key and key sizes in range. The policy signs
 * and decrypts with the client's private key, and verifies and encrypts with the server's public
 * key. deriveKeys returns an object that makes the same split with two sets of symmetric keys.
 */
#include "crypto/rsa_aes_policy.h"

#include <algorithm>
#include <string>

#include "crypto/certificate.h"
#include "crypto/symmetric.h"

namespace opcua::crypto {
namespace {

// The symmetric material for one direction. The length of encryptingKey later decides between
// AES-128 and AES-256.
struct KeySet {
  Bytes signingKey;
  Bytes encryptingKey;
  Bytes iv;
};

// Signing key, encrypting key and IV cut in this order from one
// P_SHA256(secret, seed) stream.
KeySet deriveKeySet(const RsaAesAlgorithms& a, ByteView secret, ByteView seed) {
  // With lengths 32, 32 and 16 the stream has 80 bytes: 0 to 31 sign, 32 to 63 encrypt and 64 to
  // 79 are the IV. Both ends must cut alike or no message verifies.
  Bytes stream = pSha256(secret, seed, a.signingKeyLength + a.encryptingKeyLength + a.ivLength);
  auto at = stream.begin();
  KeySet keys;
  keys.signingKey.assign(at, at + static_cast<std::ptrdiff_t>(a.signingKeyLength));
  at += static_cast<std::ptrdiff_t>(a.signingKeyLength);
  keys.encryptingKey.assign(at, at + static_cast<std::ptrdiff_t>(a.encryptingKeyLength));
  at += static_cast<std::ptrdiff_t>(a.encryptingKeyLength);
  keys.iv.assign(at, at + static_cast<std::ptrdiff_t>(a.ivLength));
  return keys;
}

// The keys of one channel, fixed at construction: local_ signs and encrypts what goes out, remote_
// verifies and decrypts what comes in. It owns its bytes and does not refer to the policy.
class RsaAesKeys final : public ChannelKeys {
 public:
  RsaAesKeys(KeySet local, KeySet remote) : local_(std::move(local)), remote_(std::move(remote)) {}

  size_t signatureSize() const override { return kSha256Size; }
  size_t encryptionBlockSize() const override { return kAesBlockSize; }

  Result<Bytes> sign(ByteView data) const override { return hmacSha256(local_.signingKey, data); }

  Error verify(ByteView data, ByteView signature) const override {
    // The comparison takes equally long wherever the bytes differ, and a signature of the wrong
    // length fails too.
    if (!constantTimeEqual(hmacSha256(remote_.signingKey, data), signature)) {
      return Error("message signature does not verify");
    }
    return Error();
  }

  Error encrypt(std::span<uint8_t> data) const override { return crypt(data, local_, true); }
  Error decrypt(std::span<uint8_t> data) const override { return crypt(data, remote_, false); }

 private:
  // Replaces the data by the result and leaves it unchanged on failure. The CBC chain starts from
  // the stored IV at each call, so an encrypted run must be passed whole; in two calls its second
  // half would come out differently.
  static Error crypt(std::span<uint8_t> data, const KeySet& keys, bool encrypt) {
    const bool aes128 = keys.encryptingKey.size() == kAes128KeySize;
    auto out = encrypt ? (aes128 ? aes128CbcEncrypt(keys.encryptingKey, keys.iv, data)
                                 : aes256CbcEncrypt(keys.encryptingKey, keys.iv, data))
                       : (aes128 ? aes128CbcDecrypt(keys.encryptingKey, keys.iv, data)
                                 : aes256CbcDecrypt(keys.encryptingKey, keys.iv, data));
    if (!out) return out.error();
    // The span cannot grow, so a longer result must not be copied into it.
    if (out->size() != data.size()) return Error("AES-CBC changed the length of the data");
    std::copy(out->begin(), out->end(), data.begin());
    return Error();
  }

  KeySet local_;
  KeySet remote_;
};

class RsaAesPolicy final : public SecurityPolicy {
 public:
  RsaAesPolicy(const RsaAesAlgorithms& algorithms, Certificate local, RsaKey privateKey, Certificate remote)
      : a_(algorithms), local_(std::move(local)), privateKey_(std::move(privateKey)), remote_(std::move(remote)) {}

  std::string_view uri() const override { return a_.uri; }
  std::string_view asymmetricSignatureAlgorithmUri() const override { return a_.signatureAlgorithmUri; }
  std::string_view asymmetricEncryptionAlgorithmUri() const override { return a_.encryptionAlgorithmUri; }
  bool acceptsSignatureAlgorithmUri(std::string_view uri) const override {
    // An empty alias stands for none; without that test an empty URI would match it.
    return uri == a_.signatureAlgorithmUri ||
           (!a_.signatureAlgorithmAlias.empty() && uri == a_.signatureAlgorithmAlias);
  }

  const Bytes& localCertificate() const override { return local_.der(); }
  const Bytes& remoteCertificate() const override { return remote_.der(); }
  Bytes localCertificateThumbprint() const override { return local_.thumbprint(); }
  Bytes remoteCertificateThumbprint() const override { return remote_.thumbprint(); }

  size_t nonceLength() const override { return a_.nonceLength; }
  Result<Bytes> generateNonce() const override { return randomBytes(a_.nonceLength); }

  // Sizes follow the key that does the work: signatures have the signer's modulus length, and
  // encrypted blocks have the recipient's. With keys of different sizes the local and remote
  // values therefore differ.
  size_t asymLocalSignatureSize() const override { return privateKey_.sizeBytes(); }
  size_t asymRemoteSignatureSize() const override { return remote_.publicKey().sizeBytes(); }
  size_t asymRemotePlainBlockSize() const override { return rsaOaepPlainBlockSize(remote_.publicKey(), a_.oaepHash); }
  size_t asymRemoteCipherBlockSize() const override { return rsaOaepCipherBlockSize(remote_.publicKey()); }
  size_t asymLocalPlainBlockSize() const override { return rsaOaepPlainBlockSize(privateKey_, a_.oaepHash); }
  size_t asymLocalCipherBlockSize() const override { return rsaOaepCipherBlockSize(privateKey_); }

  Result<Bytes> asymSign(ByteView data) const override {
    return a_.signature == RsaSignatureScheme::PssSha256 ? rsaPssSha256Sign(privateKey_, data)
                                                         : rsaSha256Sign(privateKey_, data);
  }
  Error asymVerify(ByteView data, ByteView signature) const override {
    return a_.signature == RsaSignatureScheme::PssSha256 ? rsaPssSha256Verify(remote_.publicKey(), data, signature)
                                                         : rsaSha256Verify(remote_.publicKey(), data, signature);
  }
  Result<Bytes> asymEncrypt(ByteView plain) const override {
    return rsaOaepEncrypt(remote_.publicKey(), plain, a_.oaepHash);
  }
  Result<Bytes> asymDecrypt(ByteView cipher) const override { return rsaOaepDecrypt(privateKey_, cipher, a_.oaepHash); }

  Result<std::unique_ptr<ChannelKeys>> deriveKeys(ByteView clientNonce, ByteView serverNonce) const override {
    if (clientNonce.size() != a_.nonceLength || serverNonce.size() != a_.nonceLength) {
      return Error(std::string(a_.name) + " needs nonces of " + std::to_string(a_.nonceLength) + " bytes, got " +
                   std::to_string(clientNonce.size()) + " and " + std::to_string(serverNonce.size()));
    }
    // The client is the local side: its keys protect what it sends.
    KeySet local = deriveKeySet(a_, serverNonce, clientNonce);
    // Secret and seed swap places for the server's set. The server derives the same two sets, so
    // exchanging these calls would sign with the wrong keys and fail at the first message.
    KeySet remote = deriveKeySet(a_, clientNonce, serverNonce);
    return std::unique_ptr<ChannelKeys>(std::make_unique<RsaAesKeys>(std::move(local), std::move(remote)));
  }

 private:
  const RsaAesAlgorithms& a_;
  Certificate local_;
  RsaKey privateKey_;
  Certificate remote_;
};

// Both bounds are inclusive and the size is counted in whole bytes: 256 bytes count as 2048 bits.
// An empty Error means the size is accepted.
Error checkKeyLength(const RsaAesAlgorithms& a, size_t bytes, const char* whose) {
  if (bytes * 8 < a.minKeyBits || bytes * 8 > a.maxKeyBits) {
    return Error(std::string(a.name) + ": " + whose + " RSA key must have " + std::to_string(a.minKeyBits) + " to " +
                 std::to_string(a.maxKeyBits) + " bits, has " + std::to_string(bytes * 8));
  }
  return Error();
}

}  // namespace

// Checks run from missing input to parsing, matching and key sizes; the first one that fails is
// returned, with the policy's name in front.
Result<std::unique_ptr<SecurityPolicy>> makeRsaAesPolicy(const RsaAesAlgorithms& a,
                                                         const PolicyCredentials& credentials) {
  const std::string name(a.name);
  if (credentials.localCertificate.empty()) return Error(name + ": no client certificate");
  if (credentials.localPrivateKeyPem.empty()) return Error(name + ": no client private key");
  if (credentials.remoteCertificate.empty()) return Error(name + ": no server certificate");

  auto local = Certificate::parse(credentials.localCertificate);
  if (!local) return Error(name + ": client certificate: " + local.error().message());
  auto key = RsaKey::fromPrivateKeyPem(credentials.localPrivateKeyPem);
  if (!key) return Error(name + ": client private key: " + key.error().message());
  // A key from another pair would load without error but make signatures that the certificate
  // cannot verify.
  if (!local->publicKey().samePublicKey(*key)) {
    return Error(name + ": the private key does not belong to the client certificate");
  }
  auto remote = Certificate::parseFirstOfChain(credentials.remoteCertificate);
  if (!remote) return Error(name + ": server certificate: " + remote.error().message());
  if (Error e = checkKeyLength(a, key->sizeBytes(), "client")) return e;
  if (Error e = checkKeyLength(a, remote->publicKey().sizeBytes(), "server")) return e;

  return std::unique_ptr<SecurityPolicy>(
      std::make_unique<RsaAesPolicy>(a, std::move(*local), std::move(*key), std::move(*remote)));
}

}  // namespace opcua::crypto
