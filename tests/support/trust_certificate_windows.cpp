// trust_certificate add|remove <certificate.pem>
//
// Adds a certificate to the local machine's root store, or takes it out
// again. scripts/test-windows runs it in the test prefix around the HTTPS
// cases: the certificate is trusted there only, and from the next program
// on, since a running program keeps the roots it read when it first checked
// a certificate.
// clang-format off
#include <windows.h>
#include <wincrypt.h>  // after windows.h, whose types it uses
// clang-format on

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<BYTE> DerFromPem(const std::string& pem) {
  DWORD size = 0;
  if (!::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              nullptr, &size, nullptr, nullptr)) {
    return {};
  }
  std::vector<BYTE> der(size);
  if (!::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              der.data(), &size, nullptr, nullptr)) {
    return {};
  }
  der.resize(size);
  return der;
}

int Fail(const char* what) {
  std::fprintf(stderr, "trust_certificate: %s (error %lu)\n", what, ::GetLastError());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "add") != 0 && std::strcmp(argv[1], "remove") != 0)) {
    std::fprintf(stderr, "usage: trust_certificate add|remove <certificate.pem>\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::ostringstream pem;
  pem << in.rdbuf();
  const std::vector<BYTE> der = DerFromPem(pem.str());
  if (der.empty()) return Fail("no PEM certificate in the file");

  HCERTSTORE store =
      ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (store == nullptr) return Fail("cannot open the root store");
  int status = 0;
  if (std::strcmp(argv[1], "add") == 0) {
    if (!::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                            static_cast<DWORD>(der.size()),
                                            CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
      status = Fail("cannot add the certificate");
    }
  } else {
    PCCERT_CONTEXT wanted = ::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                                           static_cast<DWORD>(der.size()));
    if (wanted == nullptr) return Fail("not a certificate");
    PCCERT_CONTEXT found = ::CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                        CERT_FIND_EXISTING, wanted, nullptr);
    if (found != nullptr && !::CertDeleteCertificateFromStore(found)) {
      status = Fail("cannot remove the certificate");
    }
    ::CertFreeCertificateContext(wanted);
  }
  ::CertCloseStore(store, 0);
  return status;
}
