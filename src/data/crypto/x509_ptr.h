// An owning pointer to an OpenSSL certificate.
#pragma once

#include <openssl/x509.h>

#include <memory>

namespace velmora {

struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

}  // namespace velmora
