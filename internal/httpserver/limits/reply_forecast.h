// How many body bytes each route's next reply is expected to hold: as many
// as its last one. A session sets that much of the byte budget aside before
// the handler runs (see ReplyWriter::Reserve), so that a reply that would
// not fit is refused before it is built: building a reply of megabytes
// (a report showing a huge setting) costs memory and time that the budget
// is there to spare, and under a crowd of such requests it would stall the
// I/O threads for everyone.
//
// Example:
//   ReplyForecast forecast(routes.size());
//   if (!writer.Reserve(forecast.Expected(index))) ...;   // 503, unbuilt
//   Response reply = ...;                                 // the handler
//   forecast.Record(index, reply.body.size());
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace corbastrine::httpserver {

class ReplyForecast {
 public:
  // For routes numbered from 0 to `routes` - 1.
  explicit ReplyForecast(std::size_t routes);

  // 0 for a route not answered yet.
  std::size_t Expected(std::size_t route) const;
  void Record(std::size_t route, std::size_t body_bytes);

 private:
  const std::size_t routes_;
  const std::unique_ptr<std::atomic<std::size_t>[]> sizes_;
};

}  // namespace corbastrine::httpserver
