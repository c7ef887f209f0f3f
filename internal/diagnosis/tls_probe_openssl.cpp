// CheckTLS (network_probe.h) on OpenSSL, with the trust the libcurl client
// is given: the handshake is let through whatever the verification says, so
// that the certificate can be shown, and the verification's result is then
// read from the connection.
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <ctime>
#include <istream>
#include <memory>

#include "internal/diagnosis/bounded_io.h"
#include "internal/diagnosis/network_probe.h"
#include "internal/timefmt/timestamp.h"

namespace corbastrine::diagnosis {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Replies to a CONNECT longer than this are no proxy's.
constexpr std::size_t kProxyReplyLimit = 16 * 1024;

std::string NameText(const X509_NAME* name) {
  if (name == nullptr) return "";
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio) return "";
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : "";
}

std::string TimeText(const ASN1_TIME* time) {
  std::tm tm{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return "";
  return timefmt::FormatUTCSeconds(static_cast<std::int64_t>(timegm(&tm)) * 1'000'000'000);
}

// Opens the tunnel through the proxy on `socket`; an error starting
// "proxy: " when it refuses.
base::Status OpenTunnel(asio::io_context& ioc, tcp::socket& socket, const TLSPath& path,
                        Clock::time_point deadline) {
  const std::string target =
      (path.server_name.find(':') != std::string::npos ? "[" + path.server_name + "]"
                                                       : path.server_name) +
      ":" + std::to_string(path.server_port);
  std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  if (!path.proxy_authorization.empty()) {
    request += "Proxy-Authorization: " + path.proxy_authorization + "\r\n";
  }
  request += "\r\n";
  boost::system::error_code ec = RunBounded(ioc, socket, deadline, [&](auto done) {
    asio::async_write(socket, asio::buffer(request), done);
  });
  if (ec) return base::Fail("proxy: " + ec.message());
  asio::streambuf reply(kProxyReplyLimit);
  ec = RunBounded(ioc, socket, deadline,
                  [&](auto done) { asio::async_read_until(socket, reply, "\r\n\r\n", done); });
  if (ec) return base::Fail("proxy: no reply to CONNECT: " + ec.message());
  std::istream lines(&reply);
  std::string version;
  int status = 0;
  lines >> version >> status;
  if (!version.starts_with("HTTP/") || status == 0) return base::Fail("proxy: a reply not HTTP");
  if (status == 407) return base::Fail("proxy: 407, it wants credentials or refused them");
  if (status < 200 || status > 299) {
    return base::Fail("proxy: " + std::to_string(status) + " to CONNECT " + target);
  }
  // Anything read past the header block would belong to the handshake, which
  // a proxy never sends first.
  return base::Ok();
}

}  // namespace

base::Result<TLSFacts> CheckTLS(const TLSPath& path, const httpclient::TLSTrust& trust,
                                Clock::time_point deadline) {
  boost::system::error_code ec;
  const asio::ip::address ip = asio::ip::make_address(path.address, ec);
  if (ec) return base::Fail("not an address: " + path.address);

  asio::ssl::context context(asio::ssl::context::tls_client);
  if (trust.ca_file.empty() && trust.ca_dir.empty()) context.set_default_verify_paths(ec);
  if (!trust.ca_file.empty()) context.load_verify_file(trust.ca_file, ec);
  if (!ec && !trust.ca_dir.empty()) context.add_verify_path(trust.ca_dir, ec);
  if (ec) return base::Fail("cannot read the trusted authorities: " + ec.message());
  // Verified below, after the handshake, so that an untrusted certificate
  // can still be shown.
  context.set_verify_mode(asio::ssl::verify_none);

  asio::io_context ioc;
  asio::ssl::stream<tcp::socket> stream(ioc, context);
  tcp::socket& socket = stream.next_layer();
  ec = RunBounded(ioc, socket, deadline,
                  [&](auto done) { socket.async_connect(tcp::endpoint(ip, path.port), done); });
  if (ec) return base::Fail("cannot connect: " + ec.message());
  if (path.via_proxy) {
    if (base::Status tunnel = OpenTunnel(ioc, socket, path, deadline); !tunnel) {
      return std::unexpected(tunnel.error());
    }
  }

  SSL* ssl = stream.native_handle();
  const bool is_ip = [&] {
    boost::system::error_code e;
    (void)asio::ip::make_address(path.server_name, e);
    return !e;
  }();
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (is_ip) {
    X509_VERIFY_PARAM_set1_ip_asc(param, path.server_name.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, path.server_name.c_str());
    X509_VERIFY_PARAM_set1_host(param, path.server_name.c_str(), 0);
  }
  ec = RunBounded(ioc, socket, deadline,
                  [&](auto done) { stream.async_handshake(asio::ssl::stream_base::client, done); });
  if (ec == asio::error::timed_out) return base::Fail("no handshake in time");
  if (ec) return base::Fail("the handshake failed: " + ec.message());

  TLSFacts facts;
  facts.protocol = SSL_get_version(ssl);
  if (X509* cert = SSL_get_peer_certificate(ssl)) {
    facts.subject = NameText(X509_get_subject_name(cert));
    facts.issuer = NameText(X509_get_issuer_name(cert));
    facts.not_before = TimeText(X509_get0_notBefore(cert));
    facts.not_after = TimeText(X509_get0_notAfter(cert));
    X509_free(cert);
  }
  const long result = SSL_get_verify_result(ssl);
  facts.verified = result == X509_V_OK;
  if (!facts.verified) {
    facts.verify_error = X509_verify_cert_error_string(result);
    facts.clock_explains =
        result == X509_V_ERR_CERT_NOT_YET_VALID || result == X509_V_ERR_CERT_HAS_EXPIRED;
  }
  socket.close(ec);
  return facts;
}

}  // namespace corbastrine::diagnosis
