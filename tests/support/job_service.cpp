/*
 * Runs a small HTTP and HTTPS server inside the test process, on one thread that drives an
 * io_context. AcceptLoop starts a coroutine for each connection; Serve reads requests one after
 * another, Core::Record stores each and asks the test's handler for a Reply, and Answer sends it
 * in the manner its mode names, including resets, stalls and endless bodies. The test thread
 * shares Core with these coroutines: a mutex guards the requests, handler and connection count,
 * and a condition variable wakes the waiting calls. With TLS built in, the constructor first makes
 * a throwaway authority and a server certificate signed by it.
 */
#include "tests/support/job_service.h"

#ifdef CORBASTRINE_TEST_TLS
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ssl.hpp>
#endif

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/zlib/deflate_stream.hpp>
#include <boost/crc.hpp>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/temp_dir.h"

namespace corbastrine::test_support {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// ---------------------------------------------------------------------------
// Requests and replies

namespace {

// Header names match without regard to case, and the first of several equal names wins. The
// pointer leads into headers, so it lasts only while that vector is unchanged; null means the name
// is absent.
const std::string* FindHeader(const std::vector<std::pair<std::string, std::string>>& headers,
                              std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (beast::iequals(key, name)) {
      return &value;
    }
  }
  return nullptr;
}

}  // namespace

// A missing header and one with an empty value both give ""; HasHeader tells them apart.
std::string RecordedRequest::Header(std::string_view name) const {
  const std::string* value = FindHeader(headers, name);
  return value != nullptr ? *value : "";
}

bool RecordedRequest::HasHeader(std::string_view name) const {
  return FindHeader(headers, name) != nullptr;
}

Reply Reply::Status(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::JSON(std::string body) {
  Reply r = Status(200, std::move(body));
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

Reply Reply::Redirect(int status, std::string location) {
  Reply r = Status(status);
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

// ---------------------------------------------------------------------------
// gzip

namespace {

using beast::zlib::Flush;

// Runs `in` through the compressor; with Flush::finish the stream is ended.
std::string Deflate(beast::zlib::deflate_stream& ds, std::string_view in, Flush flush) {
  beast::zlib::z_params zs;
  zs.next_in = in.data();
  zs.avail_in = in.size();
  std::string out;
  char buf[16384];
  for (;;) {
    zs.next_out = buf;
    zs.avail_out = sizeof buf;
    beast::error_code ec;
    ds.write(zs, flush, ec);
    // avail_out is the room left in buf, so the difference is what this round produced: with 15384
    // of 16384 bytes left, 1000 are appended.
    out.append(buf, sizeof buf - zs.avail_out);
    if (ec) break;  // end_of_stream when finished, need_buffers when idle
    // Without finish there is no end of stream to wait for. All input taken and room left in buf
    // mean that nothing more is pending; a full buf may hide more output, so the loop goes round
    // again.
    if (flush != Flush::finish && zs.avail_in == 0 && zs.avail_out != 0) break;
  }
  return out;
}

// The length is given because the bytes include zeros: built from the bare literal, the view would
// end after the third byte.
constexpr std::string_view kGzipHeader("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10);

void AppendLittleEndian32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

// Beast's compressor writes bare deflate data, so the gzip header and trailer are added by hand.
// The checksum and the length in the trailer are those of the uncompressed data, and the length is
// cut to 32 bits.
std::string Gzip(std::string_view data) {
  beast::zlib::deflate_stream ds;
  std::string out(kGzipHeader);
  out += Deflate(ds, data, Flush::finish);
  boost::crc_32_type crc;
  crc.process_bytes(data.data(), data.size());
  AppendLittleEndian32(out, crc.checksum());
  AppendLittleEndian32(out, static_cast<std::uint32_t>(data.size()));
  return out;
}

// ---------------------------------------------------------------------------
// Throwaway certificates
#ifdef CORBASTRINE_TEST_TLS

namespace {

struct Pem {
  std::string ca_cert;
  std::string server_cert;
  std::string server_key;
};

// Turns a C library's free function into a deleter type with no state, so the unique_ptr stays as
// small as a raw pointer.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

// Throws out of the JobService constructor, which makes its certificates before it starts the
// thread.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("certificate setup: ") + what);
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The "hash" and "keyid" values are worked out from the certificates set here, so the subject
  // must already have its public key and the issuer its key identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "extension");
  Check(X509_add_ext(cert, ext, -1) == 1, "add extension");
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

// A null issuer makes a self-signed authority, otherwise a server certificate signed with
// issuer_key. The order matters: the key and subject name come before the steps that read them,
// and the signature comes last because it covers all the rest.
CertPtr MakeCert(EVP_PKEY* key, const char* common_name, long serial, X509* issuer,
                 EVP_PKEY* issuer_key, const ServerCertificate& shape = {}) {
  CertPtr cert(X509_new());
  Check(cert != nullptr, "new certificate");
  // X.509 counts versions from zero, so 2 means version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // The authority's own dates are a day wider than any leaf's.
  const long wide = issuer == nullptr ? 400 * 24 * 3600 : 0;
  // The dates are offsets from now in seconds. For the authority, wide moves both ends out by
  // 34,560,000 s, which is 400 days; for a leaf it is 0, so a negative not_after gives a
  // certificate that has expired.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), shape.not_before.count() - wide);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), shape.not_after.count() + wide);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), signer, NID_subject_alt_name, shape.names.c_str());
  }
  // X509_sign returns the signature's size, or 0 on failure, hence the test for more than 0. The
  // authority has no issuer_key and signs with its own.
  Check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "sign");
  return cert;
}

template <class Write>
std::string ToPem(Write write) {
  std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> bio(BIO_new(BIO_s_mem()));
  Check(bio != nullptr && write(bio.get()), "PEM");
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  // The memory belongs to bio and goes with it on return, so the text is copied out.
  return std::string(data, static_cast<std::size_t>(n));
}

// The authority's private key is dropped on return: it is needed for one signature, and clients
// get just ca_cert to trust.
Pem MakeCertificates(const ServerCertificate& shape) {
  KeyPtr ca_key(EVP_EC_gen("P-256"));
  KeyPtr server_key(EVP_EC_gen("P-256"));
  Check(ca_key != nullptr && server_key != nullptr, "key generation");
  CertPtr ca = MakeCert(ca_key.get(), "corbastrine test authority", 1, nullptr, nullptr);
  CertPtr server = MakeCert(server_key.get(), "localhost", 2, ca.get(), ca_key.get(), shape);
  Pem pem;
  pem.ca_cert = ToPem([&](BIO* b) { return PEM_write_bio_X509(b, ca.get()) == 1; });
  pem.server_cert = ToPem([&](BIO* b) { return PEM_write_bio_X509(b, server.get()) == 1; });
  // No cipher or password is given, so the key is written unencrypted and the server can load it
  // without a password callback.
  pem.server_key = ToPem([&](BIO* b) {
    return PEM_write_bio_PrivateKey(b, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr) ==
           1;
  });
  return pem;
}

}  // namespace
#endif  // CORBASTRINE_TEST_TLS

// ---------------------------------------------------------------------------
// The server

namespace {

// What the connections share with the test thread.
struct Core {
  mutable std::mutex mu;
  std::condition_variable arrived;  // a request or a connection came in
  std::vector<RecordedRequest> requests;
  // Until the test calls Respond, requests are answered with 204.
  std::function<Reply(const RecordedRequest&)> handler = [](const RecordedRequest&) {
    return Reply::Status(204);
  };
  int connections = 0;  // guarded by mu
  std::atomic<int> handshakes{0};
  std::atomic<int> resumed_handshakes{0};

  TempDir dir;
  std::string ca_file;
#ifdef CORBASTRINE_TEST_TLS
  asio::ssl::context tls{asio::ssl::context::tls_server};
#endif

  // Copies the handler under the lock but calls it outside, so a handler may itself use Requests
  // or Respond without a deadlock. Waiters are woken before the reply is decided: a request that
  // has arrived may not be answered yet. The handler runs on the service's one thread, so while it
  // blocks, the other connections stand still.
  Reply Record(RecordedRequest request) {
    std::function<Reply(const RecordedRequest&)> decide;
    {
      std::lock_guard lock(mu);
      requests.push_back(request);
      decide = handler;
    }
    arrived.notify_all();
    return decide(request);
  }
};

constexpr auto kAwait = asio::use_awaitable;

template <class Stream>
tcp::socket& Socket(Stream& stream) {
  return beast::get_lowest_layer(stream);
}

// Reports failure as false instead of throwing. The bytes are not copied, so they must last until
// the write ends; a temporary in the caller's co_await expression does.
template <class Stream>
asio::awaitable<bool> Write(Stream& stream, std::string_view bytes) {
  beast::error_code ec;
  co_await asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()),
                             asio::redirect_error(kAwait, ec));
  co_return !ec;
}

// Returns once the client has closed the connection (or the service stops).
template <class Stream>
asio::awaitable<void> WaitForClientToLeave(Stream& stream) {
  // What the client still sends is read and thrown away; its close or reset arrives as an error
  // and ends the loop.
  char buf[512];
  for (;;) {
    beast::error_code ec;
    co_await stream.async_read_some(asio::buffer(buf), asio::redirect_error(kAwait, ec));
    if (ec) co_return;
  }
}

// framing is either empty or whole header lines with their line ends, since the blank line that
// closes the block follows it directly. A bare 204 gives "HTTP/1.1 204 No Content" and two line
// ends.
std::string HeaderBlock(const Reply& reply, const std::string& framing) {
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " ";
  out += std::string(http::obsolete_reason(http::int_to_status(reply.status)));
  out += "\r\n";
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  if (reply.gzip) out += "Content-Encoding: gzip\r\n";
  out += framing;
  out += "\r\n";
  return out;
}

template <class Stream>
asio::awaitable<void> SendEndlessBody(Stream& stream, const Reply& reply) {
  const std::string unit = reply.body.empty() ? std::string(64 * 1024, '\0') : reply.body;
  // One compressor serves the whole body, so the pieces form a single gzip stream with its header
  // in the first chunk. The sync flush lets the client unpack each piece as it arrives.
  beast::zlib::deflate_stream ds;
  bool first = true;
  for (;;) {
    std::string piece = unit;
    if (reply.gzip) {
      piece = Deflate(ds, unit, Flush::sync);
      if (first) piece.insert(0, kGzipHeader);
    }
    first = false;
    std::ostringstream size;
    // Chunk sizes are hexadecimal: 64 KiB of zeros is announced as 10000. The closing chunk of
    // size 0 is not sent, so the body ends when a write fails.
    size << std::hex << piece.size();
    if (!co_await Write(stream, size.str() + "\r\n" + piece + "\r\n")) co_return;
  }
}

// Answers one request; false when the connection is not to be used again.
template <class Stream>
asio::awaitable<bool> Answer(Stream& stream, Reply reply, bool keep_alive) {
  if (reply.delay.count() > 0) {
    // The wait suspends this connection's coroutine alone; the thread goes on serving the others.
    asio::steady_timer timer(stream.get_executor(), reply.delay);
    beast::error_code ec;
    co_await timer.async_wait(asio::redirect_error(kAwait, ec));
  }
  const std::string body = reply.gzip ? Gzip(reply.body) : reply.body;
  // A length is announced unless the test gives its own, or the status has no
  // body and the test gives none.
  const bool bodiless = reply.status < 200 || reply.status == 204 || reply.status == 304;
  // A 200 without a body announces 0, a 204 without one announces nothing. A test that sets its
  // own Content-Length can thus announce more or less than is sent.
  const std::string length =
      FindHeader(reply.headers, "Content-Length") != nullptr || (bodiless && body.empty())
          ? ""
          : "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // Half of the bytes as sent, after any compression: of 11 bytes 5 go out, while the header still
  // announces 11.
  const std::string_view half(body.data(), body.size() / 2);

  switch (reply.mode) {
    case Reply::Mode::kNormal:
      // A reply that says "Connection: close" ends its connection, as a
      // service does that sheds its connections.
      keep_alive = keep_alive && FindHeader(reply.headers, "Connection") == nullptr;
      // The write comes first and is made either way; keep_alive just decides whether the
      // connection may carry another request.
      co_return co_await Write(stream, HeaderBlock(reply, length) + body) && keep_alive;
    case Reply::Mode::kNeverAnswer:
      co_await WaitForClientToLeave(stream);
      co_return false;
    case Reply::Mode::kResetMidBody: {
      if (co_await Write(stream, HeaderBlock(reply, length)) && co_await Write(stream, half)) {
        beast::error_code ec;
        // Lingering for zero seconds makes close send a reset instead of an orderly end, so the
        // client sees an error in mid-body.
        Socket(stream).set_option(tcp::socket::linger(true, 0), ec);
        Socket(stream).close(ec);
      }
      co_return false;
    }
    case Reply::Mode::kStallMidBody:
      if (co_await Write(stream, HeaderBlock(reply, length)) && co_await Write(stream, half)) {
        co_await WaitForClientToLeave(stream);
      }
      co_return false;
    case Reply::Mode::kEndlessBody:
      if (co_await Write(stream, HeaderBlock(reply, "Transfer-Encoding: chunked\r\n"))) {
        co_await SendEndlessBody(stream, reply);
      }
      co_return false;
  }
  co_return false;
}

template <class Stream>
asio::awaitable<void> Serve(Core& service, Stream& stream, bool tls) {
  // Kept across requests because a read may take in bytes of the next one, which would be lost
  // with a fresh buffer.
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    beast::error_code ec;
    co_await http::async_read(stream, buffer, request, asio::redirect_error(kAwait, ec));
    // The client's orderly close between two requests also arrives here as an error.
    if (ec) co_return;
    RecordedRequest record;
    record.method = std::string(request.method_string());
    record.target = std::string(request.target());
    record.body = request.body();
    record.tls = tls;
    for (const auto& field : request) {
      record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    Reply reply = service.Record(std::move(record));
    if (!co_await Answer(stream, std::move(reply), request.keep_alive())) co_return;
  }
}

// The coroutine owns the socket while Serve merely refers to it, so the connection closes when
// this frame ends.
asio::awaitable<void> ServePlain(Core& service, tcp::socket socket) {
  co_await Serve(service, socket, false);
}

asio::awaitable<void> ServeTLS(Core& service, tcp::socket socket) {
#ifdef CORBASTRINE_TEST_TLS
  asio::ssl::stream<tcp::socket> stream(std::move(socket), service.tls);
  beast::error_code ec;
  co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(kAwait, ec));
  // A failed handshake has already counted as a connection but does not count as a handshake.
  if (ec) co_return;
  ++service.handshakes;
  if (SSL_session_reused(stream.native_handle()) == 1) ++service.resumed_handshakes;
  co_await Serve(service, stream, true);
#else
  // No TLS in this build: the connection is closed unanswered.
  (void)service;
  (void)socket;
  co_return;
#endif
}

asio::awaitable<void> AcceptLoop(Core& service, tcp::acceptor& acceptor, bool tls) {
  for (;;) {
    beast::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(kAwait, ec));
    if (ec == asio::error::operation_aborted) co_return;
    // Other errors concern a single connection, so the loop goes on to accept the next.
    if (ec) continue;
    {
      std::lock_guard lock(service.mu);
      ++service.connections;
    }
    service.arrived.notify_all();
    asio::co_spawn(
        acceptor.get_executor(),
        tls ? ServeTLS(service, std::move(socket)) : ServePlain(service, std::move(socket)),
        asio::detached);
  }
}

void Listen(tcp::acceptor& acceptor) {
  // Port 0 lets the system pick a free one, so services can run side by side; HTTPURL and HTTPSURL
  // read the chosen port back.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen();
}

}  // namespace

// Members go in reverse order: the thread, already joined, then the acceptors, then io with the
// suspended coroutines. Core goes last, as the base, because those coroutines refer to it.
struct JobService::Impl : Core {
  // Declared after what the connections use, so that it goes first, taking
  // every connection it still holds with it.
  asio::io_context io;
  tcp::acceptor http_acceptor{io};
  tcp::acceptor https_acceptor{io};
  std::thread thread;
};

JobService::JobService(const ServerCertificate& certificate) : impl_(std::make_unique<Impl>()) {
#ifdef CORBASTRINE_TEST_TLS
  const Pem pem = MakeCertificates(certificate);
  impl_->ca_file = impl_->dir.File("ca.pem");
  WriteFile(impl_->ca_file, pem.ca_cert);
  impl_->tls.use_certificate_chain(asio::buffer(pem.server_cert));
  impl_->tls.use_private_key(asio::buffer(pem.server_key), asio::ssl::context::pem);
#else
  (void)certificate;
#endif

  Listen(impl_->http_acceptor);
  Listen(impl_->https_acceptor);
  // Both loops are queued before the thread starts: run returns at once when the io_context has no
  // work.
  asio::co_spawn(impl_->io, AcceptLoop(*impl_, impl_->http_acceptor, false), asio::detached);
  asio::co_spawn(impl_->io, AcceptLoop(*impl_, impl_->https_acceptor, true), asio::detached);
  impl_->thread = std::thread([io = &impl_->io] { io->run(); });
}

JobService::~JobService() {
  // Unfinished connections (delays, stalls, endless bodies) are dropped with
  // the io_context: their sockets close, so clients see the service go away.
  impl_->io.stop();
  // Waits for the step in progress, including a handler call, to end. Destroying a thread that is
  // still joinable would terminate the program.
  impl_->thread.join();
}

// The caller picks the host name, but the service listens on the IPv4 loopback alone, so the name
// has to resolve there.
std::string JobService::HTTPURL(std::string_view host) const {
  return "http://" + std::string(host) + ":" +
         std::to_string(impl_->http_acceptor.local_endpoint().port());
}

std::string JobService::HTTPSURL(std::string_view host) const {
  return "https://" + std::string(host) + ":" +
         std::to_string(impl_->https_acceptor.local_endpoint().port());
}

const std::string& JobService::CAFile() const { return impl_->ca_file; }

// Takes effect with the next request recorded; one that already copied the old handler is still
// answered by it.
void JobService::Respond(std::function<Reply(const RecordedRequest&)> handler) {
  std::lock_guard lock(impl_->mu);
  impl_->handler = std::move(handler);
}

void JobService::RespondAlways(Reply reply) {
  Respond([reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

// Returns a copy, since the service's thread may add requests at any time.
std::vector<RecordedRequest> JobService::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

// Counts all requests since the service began, not since the call, so it returns at once if n have
// already come. False means the timeout passed first.
bool JobService::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  return impl_->arrived.wait_for(lock, timeout, [&] { return impl_->requests.size() >= n; });
}

int JobService::Connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

bool JobService::WaitForConnections(int n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  return impl_->arrived.wait_for(lock, timeout, [&] { return impl_->connections >= n; });
}

// Read without the lock, as the counters are atomic. A handshake ends after its connection was
// counted and wakes no waiter, so this number can lag behind Connections.
int JobService::TLSHandshakes() const { return impl_->handshakes.load(); }
int JobService::ResumedTLSHandshakes() const { return impl_->resumed_handshakes.load(); }

bool JobService::HasHttps() {
#ifdef CORBASTRINE_TEST_TLS
  return true;
#else
  return false;
#endif
}

}  // namespace corbastrine::test_support
