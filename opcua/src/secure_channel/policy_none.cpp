// Security policy None: the channel carries no certificates, nonces,
// signatures or encryption.
#include "opcua/services.h"
#include "secure_channel/security_policy.h"

namespace opcua {
namespace {

// Stands in for real keys, so that the channel code can run the same steps with and without
// security.
class NoneKeys final : public ChannelKeys {
 public:
  size_t signatureSize() const override { return 0; }
  // Block size 1 divides every length, so no padding bytes are ever needed.
  size_t encryptionBlockSize() const override { return 1; }
  Result<Bytes> sign(ByteView) const override { return Bytes{}; }
  // An empty Error means success; a signature with any bytes in it is refused.
  Error verify(ByteView, ByteView signature) const override {
    return signature.empty() ? Error() : Error("policy None carries no signature");
  }
  Error encrypt(std::span<uint8_t>) const override { return {}; }
  Error decrypt(std::span<uint8_t>) const override { return {}; }
};

// Reports zero sizes and empty certificates, which the chunk functions then build into their
// headers and size arithmetic.
class NonePolicy final : public SecurityPolicy {
 public:
  std::string_view uri() const override { return kSecurityPolicyNoneUri; }
  std::string_view asymmetricSignatureAlgorithmUri() const override { return {}; }
  std::string_view asymmetricEncryptionAlgorithmUri() const override { return {}; }
  const Bytes& localCertificate() const override { return empty_; }
  const Bytes& remoteCertificate() const override { return empty_; }
  Bytes localCertificateThumbprint() const override { return {}; }
  Bytes remoteCertificateThumbprint() const override { return {}; }
  size_t nonceLength() const override { return 0; }
  Result<Bytes> generateNonce() const override { return Bytes{}; }
  size_t asymLocalSignatureSize() const override { return 0; }
  size_t asymRemoteSignatureSize() const override { return 0; }
  // Zero block sizes mean that there are no asymmetric keys: maxAsymmetricBodySize then returns 0
  // and sealAsymmetricChunk fails for any mode but None.
  size_t asymRemotePlainBlockSize() const override { return 0; }
  size_t asymRemoteCipherBlockSize() const override { return 0; }
  size_t asymLocalPlainBlockSize() const override { return 0; }
  size_t asymLocalCipherBlockSize() const override { return 0; }
  Result<Bytes> asymSign(ByteView) const override { return Bytes{}; }
  Error asymVerify(ByteView, ByteView signature) const override {
    return signature.empty() ? Error() : Error("policy None carries no signature");
  }
  // Both directions return a copy of the input, so the caller owns the result as with a real
  // cipher.
  Result<Bytes> asymEncrypt(ByteView plain) const override { return Bytes(plain.begin(), plain.end()); }
  Result<Bytes> asymDecrypt(ByteView cipher) const override { return Bytes(cipher.begin(), cipher.end()); }
  // Nonces are ignored, and each call gives a fresh key object, so token renewal works as under
  // the other policies.
  Result<std::unique_ptr<ChannelKeys>> deriveKeys(ByteView, ByteView) const override {
    return std::unique_ptr<ChannelKeys>(std::make_unique<NoneKeys>());
  }

 private:
  // Backs the references returned by the certificate getters, which must outlive the call.
  Bytes empty_;
};

}  // namespace

std::unique_ptr<SecurityPolicy> makeNonePolicy() { return std::make_unique<NonePolicy>(); }

}  // namespace opcua
