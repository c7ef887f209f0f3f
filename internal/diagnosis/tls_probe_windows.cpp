// CheckTLS (network_probe.h) on Windows, through WinHTTP as the poll goes:
// its handshake, with the system's proxy settings. The handshake is let
// through whatever the certificate, so that it can be shown
// (WINHTTP_OPTION_SERVER_CERT_CONTEXT), and the certificate is then judged
// against the system's store for the name, as WinHTTP judges it for a poll.
// windows.h first, on its own, so that sorting keeps it before the headers
// that need its types.
#include <windows.h>
//
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <memory>
#include <stop_token>

#include "internal/diagnosis/network_probe.h"
#include "internal/httpclient/winhttp_request.h"
#include "internal/platform/native/windows_text.h"
#include "internal/timefmt/timestamp.h"

namespace corbastrine::diagnosis {
namespace {

struct InternetCloser {
  void operator()(HINTERNET h) const {
    if (h != nullptr) ::WinHttpCloseHandle(h);
  }
};
using Internet = std::unique_ptr<void, InternetCloser>;

std::string NameText(const CERT_NAME_BLOB& name) {
  CERT_NAME_BLOB blob = name;
  const DWORD size = ::CertNameToStrW(X509_ASN_ENCODING, &blob,
                                      CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG, nullptr, 0);
  if (size <= 1) return "";
  std::wstring text(size, L'\0');
  ::CertNameToStrW(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG,
                   text.data(), size);
  text.resize(size - 1);
  return platform::Narrow(text);
}

std::string TimeText(const FILETIME& t) {
  const std::int64_t ticks = static_cast<std::int64_t>(
      static_cast<std::uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime);
  // 100 ns ticks since 1601.
  return timefmt::FormatUTCSeconds((ticks - 116444736000000000LL) * 100);
}

// The system's judgement of `cert` for `server_name`: 0 when trusted.
DWORD Judge(PCCERT_CONTEXT cert, const std::string& server_name) {
  CERT_CHAIN_PARA chain_para{};
  chain_para.cbSize = sizeof chain_para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!::CertGetCertificateChain(nullptr, cert, nullptr, cert->hCertStore, &chain_para, 0, nullptr,
                                 &chain)) {
    return ::GetLastError();
  }
  std::wstring name = platform::Widen(server_name);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = name.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  DWORD result = 0;
  if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
    result = ::GetLastError();
  } else {
    result = status.dwError;
  }
  ::CertFreeCertificateChain(chain);
  return result;
}

}  // namespace

base::Result<TLSFacts> CheckTLS(const TLSPath& path, const httpclient::TLSTrust& /*trust*/,
                                Clock::time_point deadline) {
  Internet session(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                 WINHTTP_FLAG_ASYNC));
  if (!session) {
    session.reset(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  }
  if (!session || !httpclient::WinHTTPRequest::Listen(session.get())) {
    return base::Fail("cannot open WinHTTP: " + platform::SystemErrorText(::GetLastError()));
  }
  Internet connection(::WinHttpConnect(session.get(), platform::Widen(path.server_name).c_str(),
                                       path.server_port, 0));
  if (!connection) return base::Fail(platform::SystemErrorText(::GetLastError()));
  HINTERNET raw = ::WinHttpOpenRequest(connection.get(), L"HEAD", L"/", nullptr, WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
  if (raw == nullptr) return base::Fail(platform::SystemErrorText(::GetLastError()));
  // Judged below instead, so that an untrusted certificate can be shown.
  DWORD ignore = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                 SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
  ::WinHttpSetOption(raw, WINHTTP_OPTION_SECURITY_FLAGS, &ignore, sizeof ignore);
  DWORD disabled =
      WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION;
  ::WinHttpSetOption(raw, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled);
  std::wstring proxy = platform::Widen(path.address + ":" + std::to_string(path.port));
  if (path.via_proxy) {
    WINHTTP_PROXY_INFO info{WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.data(), nullptr};
    ::WinHttpSetOption(raw, WINHTTP_OPTION_PROXY, &info, sizeof info);
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  const int left_ms = static_cast<int>(std::max<std::int64_t>(1, left.count()));
  ::WinHttpSetTimeouts(raw, left_ms, left_ms, left_ms, left_ms);

  std::unique_ptr<httpclient::WinHTTPRequest> request =
      httpclient::WinHTTPRequest::Adopt(raw, deadline, std::stop_token());
  if (!request) return base::Fail("cannot set up the request");
  const httpclient::WinHTTPRequest::Outcome sent = request->Send(L"");
  if (sent.end == httpclient::WinHTTPRequest::End::kTimedOut) {
    return base::Fail("no handshake in time");
  }
  if (!sent.done()) {
    if (sent.error == ERROR_WINHTTP_CANNOT_CONNECT && path.via_proxy) {
      return base::Fail("proxy: cannot connect to it");
    }
    return base::Fail("the handshake failed: " + platform::SystemErrorText(sent.error));
  }

  PCCERT_CONTEXT cert = nullptr;
  DWORD size = sizeof cert;
  if (!::WinHttpQueryOption(request->handle(), WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) ||
      cert == nullptr) {
    return base::Fail("WinHTTP does not give the server's certificate: " +
                      platform::SystemErrorText(::GetLastError()));
  }
  TLSFacts facts;
  facts.protocol = "TLS, through WinHTTP";
  facts.subject = NameText(cert->pCertInfo->Subject);
  facts.issuer = NameText(cert->pCertInfo->Issuer);
  facts.not_before = TimeText(cert->pCertInfo->NotBefore);
  facts.not_after = TimeText(cert->pCertInfo->NotAfter);
  const DWORD judged = Judge(cert, path.server_name);
  ::CertFreeCertificateContext(cert);
  facts.verified = judged == 0;
  if (!facts.verified) {
    facts.verify_error = platform::SystemErrorText(judged);
    facts.clock_explains = judged == static_cast<DWORD>(CERT_E_EXPIRED);
  }
  return facts;
}

}  // namespace corbastrine::diagnosis
