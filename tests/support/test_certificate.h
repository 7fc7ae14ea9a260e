#pragma once
// A self-signed TLS certificate made at test time, for the loopback HTTPS services of the tests.
//
// The certificate names "localhost", 127.0.0.1 and ::1 and is trusted by nobody: a client that
// verifies certificates refuses it, which is exactly what the tests of the verification rules need.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace lanternwick::testing {

class TestCertificate {
 public:
  // A fresh key pair (P-256) and a certificate valid for a day. Aborts the test run when OpenSSL
  // fails, which only happens on a broken installation.
  static std::shared_ptr<TestCertificate> generate();
  ~TestCertificate();
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;

  X509* certificate() const { return cert_; }
  EVP_PKEY* key() const { return key_; }
  // The certificate in PEM form (a trust anchor for tests that want verification to pass).
  std::string pem() const;

 private:
  TestCertificate(X509* cert, EVP_PKEY* key) : cert_(cert), key_(key) {}
  X509* cert_;
  EVP_PKEY* key_;
};

}  // namespace lanternwick::testing
