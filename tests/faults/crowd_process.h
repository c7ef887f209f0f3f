// A child process that holds connections for an attack test, since one
// process may hold only so many descriptors: it reports to the test on one
// pipe and ends once the test closes the other (or dies). The child is
// forked from a process with threads, so what it runs makes system calls
// only; nothing the test has open stays open in it.
//
// Example:
//   CrowdProcess child([](int report, int release) {
//     ...                                     // open connections, write to `report`
//     char byte;
//     while (::read(release, &byte, 1) > 0) {
//     }
//     ::_exit(0);
//   });
//   pollfd ready{child.report(), POLLIN, 0};
#pragma once

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

namespace corbastrine::test_support {

class CrowdProcess {
 public:
  // Runs `body(report, release)` in the child; it must not return.
  template <class Body>
  explicit CrowdProcess(Body body) {
    int report[2];
    int release[2];
    if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      // Nothing else the parent has open stays open here: another crowd's
      // end of its release pipe above all, which would keep that crowd
      // from ever seeing its release.
      const int low = std::min(report[1], release[0]);
      const int high = std::max(report[1], release[0]);
      ::close_range(3, low - 1, 0);
      ::close_range(low + 1, high - 1, 0);
      ::close_range(high + 1, ~0U, 0);
      // Nor does it outlive the test if the test dies.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      body(report[1], release[0]);
      ::_exit(1);
    }
    ::close(report[1]);
    ::close(release[0]);
    report_ = report[0];
    release_ = release[1];
  }
  ~CrowdProcess() {
    if (release_ >= 0) ::close(release_);  // the child then closes them all
    if (child_ > 0) (void)::waitpid(child_, nullptr, 0);
    if (report_ >= 0) ::close(report_);
  }
  CrowdProcess(const CrowdProcess&) = delete;
  CrowdProcess& operator=(const CrowdProcess&) = delete;

  // The test's end of the child's reports; -1 when no child could be made.
  int report() const { return report_; }

 private:
  pid_t child_ = -1;
  int report_ = -1;
  int release_ = -1;
};

}  // namespace corbastrine::test_support
