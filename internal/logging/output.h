// One destination of the logger's entries, over a descriptor that stays its
// owner's.
//
// A regular file takes each entry whole: the write may wait for the disk but
// never for a reader. Anything a reader drains (a pipe, a FIFO, a terminal, a
// socket such as the journal's) is written without ever waiting: an entry it
// cannot take at once is dropped from it. An entry it takes only in part is
// finished before anything later reaches it, so its reader never sees half a
// line run into the next; entries that come while it is unfinished are
// dropped.
#pragma once

#include <string>
#include <string_view>

namespace corbastrine::logging {

class Output {
 public:
  explicit Output(int fd);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Writes `entry` as far as the destination takes it now; says whether it
  // went whole.
  bool Write(std::string_view entry);

 private:
  enum class Kind { kFile, kSocket, kReopened, kPolled };

  // Writes as much of `bytes` as goes without waiting: how much went, or -1
  // when the destination failed.
  long Push(std::string_view bytes);

  const int fd_;
  int own_fd_ = -1;  // ours, non-blocking, to the same object as fd_
  Kind kind_ = Kind::kFile;
  std::string rest_;  // of an entry taken in part
};

}  // namespace corbastrine::logging
