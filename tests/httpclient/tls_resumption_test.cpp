// TLS sessions surviving a lost connection, against a real TLS server that
// issues session tickets and can restart with its ticket keys kept or
// changed: nginx, which offers HTTP/2 through ALPN where asked and logs for
// each request whether its handshake resumed a session.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include "internal/httpclient/http_client.h"
#include "internal/platform/native/unique_fd.h"
#include "internal/platform/process/child_process.h"
#include "tests/support/temp_dir.h"

namespace corbastrine::httpclient {
namespace {

constexpr char kNginx[] = "/usr/sbin/nginx";
constexpr char kOpenSSL[] = "/usr/bin/openssl";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A listening socket on 127.0.0.1 with a port the system chose, which the
// test keeps open across nginx's restarts: connections made while nginx is
// down wait in its backlog, so no one has to wait for nginx to be ready.
struct Listener {
  platform::UniqueFD fd;
  int port = 0;
};

Listener Listen() {
  Listener l;
  l.fd.reset(::socket(AF_INET, SOCK_STREAM, 0));  // no close-on-exec: nginx inherits it
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  if (l.fd.get() < 0 || ::bind(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
      ::listen(l.fd.get(), 64) != 0 ||
      ::getsockname(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    ADD_FAILURE() << "cannot listen";
    return l;
  }
  l.port = ntohs(addr.sin_port);
  return l;
}

// nginx serving 204 on /worker/next over TLS on one listener, logging for
// each request whether its session was resumed ("r" or ".") and its
// protocol. Restart() ends every connection, as a restarted service does.
class TLSServer {
 public:
  struct Options {
    bool http2 = true;
    bool tickets = true;
  };

  explicit TLSServer(Options options) : options_(options) {
    if (::access(kNginx, X_OK) != 0 || ::access(kOpenSSL, X_OK) != 0) return;
    const base::Result<std::string> made = platform::RunAndCapture(
        kOpenSSL,
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days",
         "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
         "-keyout", dir_.File("key.pem"), "-out", dir_.File("cert.pem")});
    if (!made) {
      ADD_FAILURE() << made.error().message;
      return;
    }
    RotateKeys();
    listener_ = Listen();
    available_ = true;
  }
  ~TLSServer() { Stop(); }

  bool available() const { return available_; }
  std::string URL(const std::string& host = "localhost") const {
    return "https://" + host + ":" + std::to_string(listener_.port) + "/worker/next";
  }
  std::string CAFile() const { return dir_.File("cert.pem"); }

  // Ticket keys nginx has never used: tickets issued before no longer open.
  void RotateKeys() {
    std::ofstream key(dir_.File("ticket.key"), std::ios::binary);
    const base::Result<std::string> bytes =
        platform::RunAndCapture(kOpenSSL, {"rand", "80"}, {.timeout = std::chrono::seconds(10)});
    ASSERT_TRUE(bytes) << bytes.error().message;
    key << *bytes;
  }

  void Start() {
    WriteConfig();
    const std::string inherited = std::to_string(listener_.fd.get()) + ";";
    const std::string env = "NGINX=" + inherited;
    const std::string config = dir_.File("nginx.conf");
    const std::string prefix = dir_.path().string() + "/";
    std::vector<char*> argv = {const_cast<char*>(kNginx),         const_cast<char*>("-c"),
                               const_cast<char*>(config.c_str()), const_cast<char*>("-p"),
                               const_cast<char*>(prefix.c_str()), nullptr};
    std::vector<char*> envp = {const_cast<char*>(env.c_str()), nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execve(kNginx, argv.data(), envp.data());
      ::_exit(127);
    }
    ASSERT_GT(pid_, 0);
  }

  // Ends nginx and every connection it holds.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  void Restart() {
    Stop();
    Start();
  }

  // Each request so far as "<r or .> <protocol>", in order; complete once
  // nginx has been stopped.
  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(dir_.File("access.log")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  void WriteConfig() {
    const std::string d = dir_.path().string();
    std::ofstream(dir_.File("nginx.conf"))
        << "daemon off;\npid " << d << "/nginx.pid;\n"
        << "error_log " << d << "/error.log warn;\nevents { worker_connections 64; }\n"
        << "http {\n"
        << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
        << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
        << "  scgi_temp_path " << d << "/scgi;\n"
        << "  log_format resumed '$ssl_session_reused $server_protocol';\n"
        << "  server {\n"
        << "    listen 127.0.0.1:" << listener_.port << " ssl" << (options_.http2 ? " http2" : "")
        << ";\n"
        << "    ssl_certificate " << d << "/cert.pem;\n"
        << "    ssl_certificate_key " << d << "/key.pem;\n"
        << "    ssl_protocols TLSv1.2 TLSv1.3;\n"
        << (options_.tickets ? "    ssl_session_ticket_key " + d + "/ticket.key;\n"
                             : "    ssl_session_tickets off;\n    ssl_session_cache off;\n")
        << "    access_log " << d << "/access.log resumed;\n"
        << "    location = /worker/next { return 204; }\n"
        << "  }\n}\n";
  }

  const Options options_;
  test_support::TempDir dir_;
  Listener listener_;
  pid_t pid_ = -1;
  bool available_ = false;
};

class TLSResumptionTest : public ::testing::TestWithParam<bool> {};

// One call; true when it got the server's 204.
bool Poll(HTTPClient& client, const std::string& url) {
  HTTPRequest request;
  request.url = url;
  base::Result<HTTPResponse> r = client.Get(request, std::stop_token());
  EXPECT_TRUE(r) << r.error().message;
  return r && r->status == 204;
}

// A restart of a service that keeps its ticket keys: the reconnection
// resumes, with HTTP/2 offered or not; with keys changed it is a full
// handshake that works all the same.
TEST_P(TLSResumptionTest, AReconnectionResumesTheSessionWhileTheServiceKeepsItsKeys) {
  const bool http2 = GetParam();
  TLSServer server({.http2 = http2, .tickets = true});
  if (!server.available()) GTEST_SKIP() << "nginx and openssl are needed";
  server.Start();
  std::unique_ptr<HTTPClient> client = NewHTTPClient({.ca_file = server.CAFile(), .ca_dir = ""});

  EXPECT_TRUE(Poll(*client, server.URL()));
  EXPECT_TRUE(Poll(*client, server.URL()));  // the kept connection: no handshake
  server.Restart();
  EXPECT_TRUE(Poll(*client, server.URL()));
  server.RotateKeys();
  server.Restart();
  EXPECT_TRUE(Poll(*client, server.URL()));
  server.Stop();

  const TLSHandshakes counted = client->Handshakes();
  EXPECT_EQ(counted.full, 2u);
  EXPECT_EQ(counted.resumed, 1u);
  const std::string protocol = http2 ? "HTTP/2.0" : "HTTP/1.1";
  EXPECT_EQ(server.Log(), (std::vector<std::string>{". " + protocol, ". " + protocol,
                                                    "r " + protocol, ". " + protocol}));
}

INSTANTIATE_TEST_SUITE_P(Protocols, TLSResumptionTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "HTTP2" : "HTTP1"; });

// A session belongs to the name and port it was made with, and to nothing
// once the client forgets (a new base URL); a service that issues no
// tickets and keeps no sessions gets full handshakes that work.
TEST(TLSSessionTest, NeverResumedElsewhereNorAfterForgettingNorWithoutTickets) {
  TLSServer keeps({.http2 = true, .tickets = true});
  if (!keeps.available()) GTEST_SKIP() << "nginx and openssl are needed";
  TLSServer none({.http2 = true, .tickets = false});
  keeps.Start();
  none.Start();
  std::unique_ptr<HTTPClient> client = NewHTTPClient({.ca_file = keeps.CAFile(), .ca_dir = ""});
  EXPECT_TRUE(Poll(*client, keeps.URL("localhost")));
  // The same server under another name.
  EXPECT_TRUE(Poll(*client, keeps.URL("127.0.0.1")));
  client->Forget();
  EXPECT_TRUE(Poll(*client, keeps.URL("localhost")));
  const TLSHandshakes after_keeps = client->Handshakes();
  EXPECT_EQ(after_keeps.full, 3u);
  EXPECT_EQ(after_keeps.resumed, 0u);

  std::unique_ptr<HTTPClient> other = NewHTTPClient({.ca_file = none.CAFile(), .ca_dir = ""});
  EXPECT_TRUE(Poll(*other, none.URL()));
  none.Restart();
  EXPECT_TRUE(Poll(*other, none.URL()));
  EXPECT_EQ(other->Handshakes().full, 2u);
  EXPECT_EQ(other->Handshakes().resumed, 0u);
}

}  // namespace
}  // namespace corbastrine::httpclient
