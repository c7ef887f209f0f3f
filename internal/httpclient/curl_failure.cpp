/*
 * Explains a failed libcurl transfer by layer: proxy, name lookup, connection or TLS. Before the
 * transfer, a hook on each new TLS context attaches the caller's TLSCapture, which the OpenSSL
 * verify callback fills with the leaf certificate and the first error. Afterwards HopFailure
 * combines that capture with libcurl's result code and transfer facts. The capture is reached by
 * raw pointer from the TLS context, so it has to be detached before it goes away if the connection
 * is kept.
 */
#include "internal/httpclient/curl_failure.h"

#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <ctime>
#include <memory>

namespace corbastrine::httpclient {

namespace {

// Where each SSL_CTX libcurl makes for a connection keeps its capture.
int CaptureIndex() {
  // One slot number for the whole process, reserved on first use, so that storing and reading
  // agree on it.
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

std::string NameText(const X509_NAME* name) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio || name == nullptr || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0) {
    return "";
  }
  // `data` belongs to the BIO, so the text is copied out before the BIO is freed.
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : "";
}

std::optional<std::int64_t> UnixSeconds(const ASN1_TIME* t) {
  std::tm tm{};
  // The null check matters: ASN1_TIME_to_tm takes null as the current time. Its result is UTC,
  // hence timegm and not mktime.
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return std::nullopt;
  return static_cast<std::int64_t>(::timegm(&tm));
}

bool IsAddress(const std::string& host) {
  unsigned char buf[16];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Called by OpenSSL for each certificate of the chain it verifies; the
// verdict stays OpenSSL's (libcurl acts on it after the handshake).
int OnVerify(int preverify_ok, X509_STORE_CTX* store) {
  // A verify callback gets no user pointer, so the capture is found from the store by way of the
  // SSL and its SSL_CTX.
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* capture =
      ssl == nullptr
          ? nullptr
          : static_cast<TLSCapture*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), CaptureIndex()));
  if (capture == nullptr) return preverify_ok;
  // Filled once, at the first call for the chain. The store's own certificate is the leaf
  // whichever chain member this call is about.
  if (!capture->leaf) {
    if (X509* leaf = X509_STORE_CTX_get0_cert(store)) {
      capture->leaf = PeerCertificate{.subject = NameText(X509_get_subject_name(leaf)),
                                      .issuer = NameText(X509_get_issuer_name(leaf)),
                                      .not_before = UnixSeconds(X509_get0_notBefore(leaf)),
                                      .not_after = UnixSeconds(X509_get0_notAfter(leaf))};
      const std::string& host = capture->host;
      // Kept apart from verify_error, because a chain can verify while its certificate is for
      // another name. An address is compared with the certificate's IP entries, a name with its
      // host names.
      capture->name_matches =
          IsAddress(host) ? X509_check_ip_asc(leaf, host.c_str(), 0) == 1
                          : X509_check_host(leaf, host.data(), host.size(), 0, nullptr) == 1;
    }
  }
  // Keeps the first error only; later calls for the same chain leave it as it is.
  if (preverify_ok == 0 && capture->verify_error == 0) {
    capture->verify_error = X509_STORE_CTX_get_error(store);
  }
  return preverify_ok;
}

// Runs for each TLS context libcurl sets up, before its handshake. The verify mode is read back
// and passed on unchanged, so only the callback is replaced. The client's own setup runs last, and
// its result code becomes this one's.
CURLcode OnSSLContext(CURL* easy, void* ssl_ctx, void* user) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  SSL_CTX_set_ex_data(ctx, CaptureIndex(), user);
  SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), OnVerify);
  const auto* capture = static_cast<const TLSCapture*>(user);
  return capture->also != nullptr ? capture->also(easy, ssl_ctx, nullptr) : CURLE_OK;
}

// Gives 0 both for a failed query and for a fact libcurl has not recorded.
long Info(CURL* easy, CURLINFO what) {
  long value = 0;
  return curl_easy_getinfo(easy, what, &value) == CURLE_OK ? value : 0;
}

CallFailure::Connect ConnectEnd(CURL* easy, bool timed_out) {
  // The call's deadline outranks the errno, which may be left from an earlier address.
  if (timed_out) return CallFailure::Connect::kTimedOut;
  switch (Info(easy, CURLINFO_OS_ERRNO)) {
    case ECONNREFUSED:
      return CallFailure::Connect::kRefused;
    case ENETUNREACH:
    case EHOSTUNREACH:
      return CallFailure::Connect::kUnreachable;
    case ETIMEDOUT:
      return CallFailure::Connect::kTimedOut;
    default:
      return CallFailure::Connect::kOther;
  }
}

bool IsTLSCode(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return true;
    default:
      return false;
  }
}

CallFailure::TLS TLSEnd(const TLSCapture& tls) {
  switch (tls.verify_error) {
    case X509_V_OK:
      // OpenSSL found no fault in the chain, so the name decides: a valid certificate for
      // other.example met while asking for jobs.example gives kWrongName. Without a leaf, the
      // handshake ended before any certificate was seen.
      return tls.leaf && !tls.name_matches ? CallFailure::TLS::kWrongName
                                           : CallFailure::TLS::kHandshake;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return CallFailure::TLS::kExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return CallFailure::TLS::kNotYetValid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return CallFailure::TLS::kWrongName;
    default:
      return CallFailure::TLS::kUntrusted;
  }
}

}  // namespace

void CaptureCertificate(CURL* easy, TLSCapture* capture) {
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, OnSSLContext);
  // libcurl stores the pointer itself, not a copy of the capture.
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, capture);
}

void ForgetCapture(CURL* easy) {
  curl_tlssessioninfo* info = nullptr;
  // Needs the transfer's connection still attached to the handle, since the SSL is reached through
  // it; with none, or another TLS backend, there is nothing to clear.
  if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || info == nullptr ||
      info->backend != CURLSSLBACKEND_OPENSSL || info->internals == nullptr) {
    return;
  }
  SSL_CTX_set_ex_data(SSL_get_SSL_CTX(static_cast<SSL*>(info->internals)), CaptureIndex(), nullptr);
}

std::optional<ProxyInUse> ProxyOf(const HopRoute& route) {
  if (route.proxy.empty() || route.names.empty()) return std::nullopt;
  const HopName& name = route.names.front();
  return ProxyInUse{.server = name.host + ":" + std::to_string(name.port),
                    .source = route.proxy_variable.empty()
                                  ? "the environment"
                                  : "the environment variable " + route.proxy_variable};
}

// The order of the tests matters: the proxy is ruled out first, because a code such as
// CURLE_COULDNT_CONNECT then means the proxy and not the service. `hop.route` must not be null.
std::optional<CallFailure> HopFailure(const FailedHop& hop) {
  const HopRoute& route = *hop.route;
  CallFailure f;
  f.host = hop.host;
  f.port = hop.port;
  f.proxy = ProxyOf(route);
  // The connect time stays 0 until a connection is made; through a proxy, that is the connection
  // to the proxy.
  const bool connected = [&] {
    curl_off_t connect_time = 0;
    return curl_easy_getinfo(hop.easy, CURLINFO_CONNECT_TIME_T, &connect_time) == CURLE_OK &&
           connect_time > 0;
  }();
  const bool request_sent = Info(hop.easy, CURLINFO_REQUEST_SIZE) > 0;

  if (f.proxy) {
    const long tunnel = Info(hop.easy, CURLINFO_HTTP_CONNECTCODE);
    // `tunnel` is the proxy's status for CONNECT, 0 when it gave none. A 407 is thus a proxy
    // failure with proxy_status 407, while after a 200 a broken reply is no longer put down to the
    // proxy.
    const bool proxy_failed =
        (tunnel != 0 && tunnel != 200) || hop.code == CURLE_COULDNT_CONNECT ||
        hop.code == CURLE_COULDNT_RESOLVE_PROXY || (!request_sent && !connected) ||
        (tunnel == 0 && (hop.code == CURLE_WEIRD_SERVER_REPLY || hop.code == CURLE_GOT_NOTHING ||
                         hop.code == CURLE_RECV_ERROR));
    if (proxy_failed) {
      f.layer = CallFailure::Layer::kProxy;
      // A 200 is stored as 0, so that a status shown here is a refusal.
      f.proxy_status = static_cast<int>(tunnel == 200 ? 0 : tunnel);
      f.proxy_unreachable = !connected;
      f.connect = ConnectEnd(hop.easy, hop.timed_out);
      f.addresses = hop.addresses;
      if (!route.names.empty()) {
        // The end that failed is the proxy, so its host and port replace the target's.
        f.host = route.names.front().host;
        f.port = route.names.front().port;
      }
      return f;
    }
  }
  if (hop.code == CURLE_COULDNT_RESOLVE_HOST) {
    f.layer = CallFailure::Layer::kNameLookup;
    return f;
  }
  // A timeout counts as a connection failure only before the connection exists; one that comes
  // while waiting for the reply matches no layer and ends in nullopt.
  if (!f.proxy && (hop.code == CURLE_COULDNT_CONNECT || (hop.timed_out && !connected))) {
    f.layer = CallFailure::Layer::kConnect;
    f.connect = ConnectEnd(hop.easy, hop.timed_out);
    f.addresses = hop.addresses;
    return f;
  }
  // `f.proxy` stays set here, so a failed handshake through a tunnel still tells which proxy was
  // in use.
  if (IsTLSCode(hop.code) && hop.tls != nullptr) {
    f.layer = CallFailure::Layer::kTLS;
    f.tls = TLSEnd(*hop.tls);
    f.certificate = hop.tls->leaf;
    return f;
  }
  return std::nullopt;
}

}  // namespace corbastrine::httpclient
