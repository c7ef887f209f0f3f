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

#include <memory>
#include <string_view>

namespace corbastrine::logging {

class Output {
 public:
  virtual ~Output() = default;

  // Writes `entry` as far as the destination takes it now; says whether it
  // went whole.
  virtual bool Write(std::string_view entry) = 0;
};

// The destination over `fd` as this system writes to it; `fd` stays open.
std::unique_ptr<Output> NewOutput(int fd);

}  // namespace corbastrine::logging
