#include "internal/platform/native/posix_fd.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace corbastrine::platform {
namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFD, ClosesOnceWhateverOwnsItLast) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::close(ends[1]);
  const int raw = ends[0];
  {
    UniqueFD first(raw);
    UniqueFD second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), raw);
    UniqueFD third;
    third = std::move(second);
    // A moved-from owner going out of scope leaves the descriptor open.
    { UniqueFD gone(std::move(second)); }
    EXPECT_TRUE(IsOpen(raw));
    EXPECT_EQ(third.get(), raw);
  }
  EXPECT_FALSE(IsOpen(raw));
}

TEST(UniqueFD, ReleaseHandsOverAndCloseReports) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFD read_end(ends[0]);
  int raw = -1;
  {
    UniqueFD write_end(ends[1]);
    raw = write_end.release();
  }
  EXPECT_TRUE(IsOpen(raw));
  ASSERT_EQ(::close(raw), 0);

  EXPECT_EQ(read_end.Close(), 0);
  EXPECT_FALSE(read_end);
  EXPECT_EQ(read_end.Close(), 0);  // nothing left to close
}

// More than a pipe holds, so the writer meets partial writes and waits while
// the reader drains: every byte must still arrive, in order.
TEST(WriteAll, DeliversEverythingThroughPartialWrites) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFD read_end(ends[0]);
  UniqueFD write_end(ends[1]);
  std::string sent(4 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 % 251);

  std::string received;
  std::thread reader([&] {
    char buf[3000];  // odd-sized, so reads split the writer's chunks
    for (;;) {
      const ssize_t n = ::read(read_end.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      received.append(buf, static_cast<std::size_t>(n));
    }
  });
  const int err = WriteAll(write_end.get(), sent);
  write_end.reset();
  reader.join();
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(received == sent) << "received " << received.size() << " of " << sent.size();
}

TEST(WriteAll, ReportsTheFailingWritesError) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFD read_end(ends[0]);
  UniqueFD write_end(ends[1]);
  EXPECT_EQ(WriteAll(read_end.get(), "x"), EBADF);  // not open for writing
  EXPECT_EQ(WriteAll(write_end.get(), ""), 0);
}

TEST(SysFail, NamesTheOperationThePathAndTheReason) {
  EXPECT_EQ(SysFail("open", "/x/y", ENOENT).error().message,
            "open /x/y: No such file or directory");
}

}  // namespace
}  // namespace corbastrine::platform
