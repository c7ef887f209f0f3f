/*
 * Keeps one relaxed atomic size per route, zero until first recorded; the latest store wins, and a
 * route out of range reads as 0 and records nothing.
 */
#include "internal/httpserver/limits/reply_forecast.h"

namespace corbastrine::httpserver {

ReplyForecast::ReplyForecast(std::size_t routes)
    : routes_(routes), sizes_(std::make_unique<std::atomic<std::size_t>[]>(routes)) {}

std::size_t ReplyForecast::Expected(std::size_t route) const {
  return route < routes_ ? sizes_[route].load(std::memory_order_relaxed) : 0;
}

void ReplyForecast::Record(std::size_t route, std::size_t body_bytes) {
  if (route < routes_) sizes_[route].store(body_bytes, std::memory_order_relaxed);
}

}  // namespace corbastrine::httpserver
