// Points descriptor 1 (standard output) at a pipe of the test's own while it
// lives, for tests of what the agent writes there. POSIX only.
//
// Example:
//   StandardOutputCapture out;
//   ...;  // the code under test writes to standard output
//   out.Restore();
//   EXPECT_THAT(out.Read(), HasSubstr("agent log open failed"));
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace corbastrine::test_support {

class StandardOutputCapture {
 public:
  StandardOutputCapture() {
    EXPECT_EQ(::pipe2(ends_, O_CLOEXEC), 0);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(ends_[1], STDOUT_FILENO);
  }
  ~StandardOutputCapture() {
    Restore();
    ::close(ends_[0]);
    ::close(ends_[1]);
  }
  StandardOutputCapture(const StandardOutputCapture&) = delete;
  StandardOutputCapture& operator=(const StandardOutputCapture&) = delete;

  // Gives descriptor 1 back what it was.
  void Restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  // What has been written so far.
  std::string Read() {
    ::fcntl(ends_[0], F_SETFL, O_NONBLOCK);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(ends_[0], buf, sizeof buf)) > 0;) {
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int ends_[2] = {-1, -1};
  int saved_ = -1;
};

}  // namespace corbastrine::test_support
