// The trust list of server certificates: <configuration directory>/pki/trusted/
// holds the certificates (DER or PEM files) the gateway accepts. A refused
// certificate is saved as <configuration directory>/pki/rejected/<thumbprint>.der,
// so an operator can trust it by moving the file. Only a DER certificate of at
// most 64 KiB is saved, and the folder keeps the 20 newest saved ones.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "utils/error.h"

namespace velmora {

class TrustList {
 public:
  explicit TrustList(std::string configDir);

  const std::string& trustedDir() const { return trustedDir_; }
  const std::string& rejectedDir() const { return rejectedDir_; }

  // No error when `serverCertificate` (DER) is one of the trusted
  // certificates and valid at `now`. Otherwise the error names its SHA-1
  // thumbprint and the trusted folder, and a certificate that parses is saved
  // to the rejected folder.
  Error check(const std::vector<uint8_t>& serverCertificate,
              std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;

 private:
  // Saves the certificate as <rejected>/<thumbprint>.der; the file's path, or an error.
  Result<std::string> saveRejected(const std::vector<uint8_t>& der, const std::string& thumbprint) const;
  // Removes all but the newest saved certificates of the rejected folder
  // (files of other names are left alone).
  void pruneRejected() const;

  std::string trustedDir_;
  std::string rejectedDir_;
};

// SHA-1 of `der` as 40 lower-case hexadecimal digits.
std::string certificateThumbprint(const std::vector<uint8_t>& der);

}  // namespace velmora
