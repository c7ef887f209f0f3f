// Replies whose body is a span of a file: sent whole however slowly the
// client reads, announced by HEAD without a body, and never completed past a
// file that shrank after the span was taken.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/beast/http.hpp>
#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "internal/httpserver/http_server.h"
#include "internal/platform/files/file_span.h"
#include "tests/support/raw_connection.h"
#include "tests/support/temp_dir.h"

namespace corbastrine::httpserver {
namespace {

namespace http = boost::beast::http;
using test_support::RawConnection;
using test_support::TempDir;
using test_support::WriteFile;

// The letters run a, h, o, v, c and repeat after 26 bytes, so lost or shifted bytes show up. The
// last 200000 bytes of a 300000-byte file start with 'c', the first 200000 with 'a', which tells a
// tail from a head.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7) % 26);
  return bytes;
}

// Runs a real server on its own thread with one route, /file, whose handler builds each reply from
// path_, max_bytes_ and shrink_after_open_. The handler reads these without a lock, so a test sets
// them before it sends the request.
class FileReplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(path_, "x");
    // A one-byte file probes whether spans can be taken here. Skipping leaves server_ null, which
    // TearDown has to allow for.
    if (!platform::FileSpan::Tail(path_, 1)) GTEST_SKIP() << "files are sent the ordinary way here";
    server_ = std::make_unique<HTTPServer>(
        ServerOptions{.address = "127.0.0.1", .port = 0},
        std::vector<Route>{{.path = "/file",
                            .handler = QuickHandler{[this](const Request&) {
                              Response reply;
                              reply.SetHeader("Content-Type", "text/plain");
                              if (auto span = platform::FileSpan::Tail(path_, max_bytes_)) {
                                reply.file = std::make_shared<platform::FileSpan>(std::move(*span));
                              }
                              // The span is taken by now, so the reply promises the old length
                              // while the file holds one byte.
                              if (shrink_after_open_) {
                                EXPECT_EQ(::truncate(path_.c_str(), 1), 0);
                              }
                              return reply;
                            }}}});
    ASSERT_TRUE(server_->Listen());
    serving_ = std::async(std::launch::async, [this] { return server_->Serve(); });
  }

  void TearDown() override {
    if (!server_) return;
    // Serve() has to be told to end before its result is fetched, or get() would wait for ever.
    server_->Shutdown();
    (void)serving_.get();
  }

  // A connection whose receive buffer is tiny, so that the server's socket
  // fills up and the server has to wait for it many times over.
  void Connect() {
    // Set before connecting, so that the small buffer is in force from the first byte.
    client_.LimitReceiveBuffer(4096);
    ASSERT_TRUE(client_.Connect(server_->Port()));
  }

  std::expected<RawConnection::Reply, boost::system::error_code> Exchange(std::string_view method) {
    EXPECT_TRUE(client_.Send(std::string(method) + " /file HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    // A HEAD reply announces a length but brings no body; reading on would wait for bytes that
    // never come. Errors are returned, since one test expects one.
    return client_.TryRead(/*to_head=*/method == "HEAD");
  }

  TempDir dir_;
  // Built from dir_, which must therefore be declared before it.
  const std::string path_ = dir_.File("file");
  std::uint64_t max_bytes_ = 200000;
  bool shrink_after_open_ = false;
  std::unique_ptr<HTTPServer> server_;
  std::future<base::Status> serving_;
  RawConnection client_;
};

TEST_F(FileReplyTest, SendsTheSpanWholeToASlowReader) {
  struct Case {
    std::size_t size;
    std::uint64_t max_bytes;
  };
  Connect();
  // Covers an empty file, one below the cap, one above it, and 16 MiB, far more than the client's
  // 4096-byte buffer. All share one connection, so a reply of the wrong length would also upset
  // the next.
  for (Case c :
       {Case{0, 200000}, Case{10, 200000}, Case{300000, 200000}, Case{16 << 20, 16 << 20}}) {
    SCOPED_TRACE(c.size);
    const std::string content = Pattern(c.size);
    WriteFile(path_, content);
    max_bytes_ = c.max_bytes;
    const auto reply = Exchange("GET");
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(reply->result_int(), 200);
    EXPECT_EQ((*reply)[http::field::content_type], "text/plain");
    // For 300000 bytes and a cap of 200000, 200000 are served, starting at offset 100000.
    const std::size_t served = std::min<std::size_t>(c.size, c.max_bytes);
    EXPECT_TRUE(reply->body() == content.substr(c.size - served));  // not printed when huge
  }
}

TEST_F(FileReplyTest, HeadAnnouncesTheLengthAndKeepsTheConnection) {
  WriteFile(path_, Pattern(1000));
  Connect();
  const auto head = Exchange("HEAD");
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ((*head)[http::field::content_length], "1000");
  EXPECT_EQ(head->body(), "");
  // Any body sent after the HEAD reply would stand in front of this one and spoil it.
  const auto get = Exchange("GET");
  ASSERT_TRUE(get) << get.error().message();
  EXPECT_EQ(get->body(), Pattern(1000));
}

TEST_F(FileReplyTest, AFileThatShrankEndsTheConnectionShortOfTheLength) {
  WriteFile(path_, Pattern(100000));
  shrink_after_open_ = true;
  Connect();
  const auto reply = Exchange("GET");
  ASSERT_FALSE(reply);
  // Beast reports this when the stream ends before the announced length has arrived, so the client
  // can tell the reply was cut short.
  EXPECT_EQ(reply.error(), http::error::partial_message);
}

}  // namespace
}  // namespace corbastrine::httpserver
