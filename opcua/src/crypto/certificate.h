// X.509 certificates as OPC UA uses them: DER on the wire, their SHA-1
// thumbprint, public key, validity period and application URI.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "crypto/bytes.h"
#include "crypto/rsa.h"
#include "opcua/error.h"

namespace opcua::crypto {

class Certificate {
 public:
  // Parses a certificate from DER, or from the first "CERTIFICATE" block of PEM text.
  static Result<Certificate> parse(ByteView derOrPem);
  // Parses a chain of DER certificates laid end to end (as OPC UA sends a
  // sender certificate with its issuers) and returns the first.
  static Result<Certificate> parseFirstOfChain(ByteView der);

  const Bytes& der() const { return der_; }
  // SHA-1 of the DER encoding (20 bytes).
  const Bytes& thumbprint() const { return thumbprint_; }
  // The thumbprint as 40 lower-case hex digits.
  std::string thumbprintHex() const;
  const RsaKey& publicKey() const { return publicKey_; }
  std::chrono::system_clock::time_point notBefore() const { return notBefore_; }
  std::chrono::system_clock::time_point notAfter() const { return notAfter_; }
  bool validAt(std::chrono::system_clock::time_point when) const { return when >= notBefore_ && when <= notAfter_; }
  // The first URI of the subject alternative names; empty without one.
  const std::string& applicationUri() const { return applicationUri_; }

 private:
  Bytes der_;
  Bytes thumbprint_;
  RsaKey publicKey_;
  std::chrono::system_clock::time_point notBefore_;
  std::chrono::system_clock::time_point notAfter_;
  std::string applicationUri_;
};

std::string toHex(ByteView bytes);

}  // namespace opcua::crypto
