#include "internal/controlapi/history_worker.h"

#include <boost/asio/post.hpp>
#include <utility>

#include "internal/httpserver/replies.h"

namespace corbastrine::controlapi {

HistoryWorker::HistoryWorker() = default;

// (The pool stops and then joins as it is destroyed.)
HistoryWorker::~HistoryWorker() = default;

void HistoryWorker::Answer(std::function<httpserver::Response()> build,
                           httpserver::Responder reply) {
  if (waiting_.fetch_add(1) >= kMostWaiting) {
    --waiting_;
    reply(httpserver::ServiceUnavailable());
    return;
  }
  boost::asio::post(thread_, [this, build = std::move(build), reply = std::move(reply)] {
    httpserver::Response built;
    try {
      built = build();
    } catch (...) {
      built = httpserver::InternalError();  // out of memory, most likely
    }
    --waiting_;
    reply(std::move(built));
  });
}

}  // namespace corbastrine::controlapi
