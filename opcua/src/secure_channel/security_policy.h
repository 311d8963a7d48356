// The narrow interface through which the secure channel and the session use a
// security policy. The channel decides what to protect (which bytes are signed,
// which are encrypted, where padding and signature go); a policy only supplies
// the algorithms and their sizes. Policy None lives in policy_none.cpp, the
// OpenSSL-backed policies in crypto/.
//
// Naming: "local" is this client (its certificate and private key), "remote"
// is the server (its certificate and public key).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "opcua/error.h"

namespace opcua {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// The symmetric keys of one security token, derived from the client's and the
// server's nonce. The local keys protect what the client sends; the remote
// keys check what the server sends. Each token of a channel has its own set,
// so messages under the previous token can still be read during a renewal.
class ChannelKeys {
 public:
  virtual ~ChannelKeys() = default;

  // Length of a symmetric signature (HMAC-SHA256: 32). 0 for policy None.
  virtual size_t signatureSize() const = 0;
  // Cipher block size (AES: 16). 1 for policy None (no padding needed).
  virtual size_t encryptionBlockSize() const = 0;

  // Signature of `data` with the local signing key (signatureSize() bytes).
  virtual Result<Bytes> sign(ByteView data) const = 0;
  // Checks `signature` over `data` with the remote signing key.
  virtual Error verify(ByteView data, ByteView signature) const = 0;
  // In-place encryption with the local key and IV, and decryption with the
  // remote key and IV. `data.size()` is a multiple of encryptionBlockSize();
  // the size does not change (CBC without its own padding).
  virtual Error encrypt(std::span<uint8_t> data) const = 0;
  virtual Error decrypt(std::span<uint8_t> data) const = 0;
};

class SecurityPolicy {
 public:
  virtual ~SecurityPolicy() = default;

  // The policy URI ("http://opcfoundation.org/UA/SecurityPolicy#None", ...).
  virtual std::string_view uri() const = 0;
  // Algorithm URIs written into SignatureData and the encrypted user-name
  // token ("http://www.w3.org/2001/04/xmldsig-more#rsa-sha256",
  // "http://www.w3.org/2001/04/xmlenc#rsa-oaep"). Empty for policy None.
  virtual std::string_view asymmetricSignatureAlgorithmUri() const = 0;
  virtual std::string_view asymmetricEncryptionAlgorithmUri() const = 0;
  // Whether `uri`, the algorithm named in the server's SignatureData, is this
  // policy's asymmetric signature algorithm.
  virtual bool acceptsSignatureAlgorithmUri(std::string_view uri) const {
    return uri == asymmetricSignatureAlgorithmUri();
  }

  // --- Certificates (DER). All empty for policy None.
  virtual const Bytes& localCertificate() const = 0;
  virtual const Bytes& remoteCertificate() const = 0;
  // SHA-1 thumbprints (20 bytes).
  virtual Bytes localCertificateThumbprint() const = 0;
  virtual Bytes remoteCertificateThumbprint() const = 0;

  // --- Nonces. Length 0 for policy None (then generateNonce() gives {}).
  virtual size_t nonceLength() const = 0;
  // Cryptographically random bytes, nonceLength() of them.
  virtual Result<Bytes> generateNonce() const = 0;

  // --- Asymmetric algorithms (OpenSecureChannel, session signatures, user
  // tokens). Sizes are 0 for policy None.
  // Signature lengths: made with the local private key / checked with the
  // remote public key (both the RSA modulus length in bytes).
  virtual size_t asymLocalSignatureSize() const = 0;
  virtual size_t asymRemoteSignatureSize() const = 0;
  // Block sizes of encryption with the remote public key (what the client
  // sends) and decryption with the local private key (what it receives).
  // Plain blocks are the cipher block less the padding scheme's overhead
  // (RSA-OAEP with SHA-1: modulus bytes - 42; with SHA-256: - 66).
  virtual size_t asymRemotePlainBlockSize() const = 0;
  virtual size_t asymRemoteCipherBlockSize() const = 0;
  virtual size_t asymLocalPlainBlockSize() const = 0;
  virtual size_t asymLocalCipherBlockSize() const = 0;

  // Signature of `data` with the local private key (asymLocalSignatureSize()).
  virtual Result<Bytes> asymSign(ByteView data) const = 0;
  // Checks `signature` over `data` with the remote public key.
  virtual Error asymVerify(ByteView data, ByteView signature) const = 0;
  // Encrypts with the remote public key, block by block: every
  // asymRemotePlainBlockSize() bytes of input (the last block may be shorter)
  // become asymRemoteCipherBlockSize() bytes of output.
  virtual Result<Bytes> asymEncrypt(ByteView plain) const = 0;
  // Decrypts with the local private key; the input is a whole number of
  // asymLocalCipherBlockSize() blocks.
  virtual Result<Bytes> asymDecrypt(ByteView cipher) const = 0;

  // --- Symmetric keys of a token. The client's keys come from
  // P_SHA(secret = serverNonce, seed = clientNonce), the server's from
  // P_SHA(secret = clientNonce, seed = serverNonce).
  virtual Result<std::unique_ptr<ChannelKeys>> deriveKeys(ByteView clientNonce, ByteView serverNonce) const = 0;
};

// What a policy with security needs from the configuration.
struct PolicyCredentials {
  Bytes localCertificate;          // DER
  std::string localPrivateKeyPem;  // PEM (RSA)
  Bytes remoteCertificate;         // DER of the server's certificate
};

// Policy None: no certificates, no nonces, no signatures, no encryption.
std::unique_ptr<SecurityPolicy> makeNonePolicy();

// The policy named by `uri` (None, Basic256Sha256, Aes128_Sha256_RsaOaep or
// Aes256_Sha256_RsaPss); an error for an unknown URI or unusable credentials.
Result<std::unique_ptr<SecurityPolicy>> makeSecurityPolicy(std::string_view uri, const PolicyCredentials& credentials);

// Implemented in crypto/ (OpenSSL): Basic256Sha256 with RSA-OAEP (SHA-1),
// RSA PKCS#1 v1.5 SHA-256 signatures, P_SHA256, AES-256-CBC and HMAC-SHA256.
// An error when the key does not load, does not match the certificate, or a
// certificate does not parse.
Result<std::unique_ptr<SecurityPolicy>> makeBasic256Sha256Policy(const PolicyCredentials& credentials);
// Aes128_Sha256_RsaOaep: as Basic256Sha256, but AES-128-CBC.
Result<std::unique_ptr<SecurityPolicy>> makeAes128Sha256RsaOaepPolicy(const PolicyCredentials& credentials);
// Aes256_Sha256_RsaPss: RSA-OAEP with SHA-256, RSA-PSS SHA-256 signatures,
// P_SHA256, AES-256-CBC and HMAC-SHA256.
Result<std::unique_ptr<SecurityPolicy>> makeAes256Sha256RsaPssPolicy(const PolicyCredentials& credentials);

}  // namespace opcua
