#include "internal/controlapi/logs_endpoint.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "internal/platform/files/file_span.h"
#include "internal/platform/files/files.h"
#include "internal/text/space.h"

namespace corbastrine::controlapi {
namespace {

// The log's version as an entity tag: its size and when it was last
// written. The log only grows between rotations, and a rotated one starts
// afresh, so any change shows in one or the other. None for a log that is
// not a regular file (a symbolic link is not followed, as by the tail).
std::optional<std::string> LogTag(const std::string& log_path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path path(log_path);
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  const fs::file_time_type written = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  const auto ticks = written.time_since_epoch().count();
  return "\"" + std::to_string(size) + "-" + std::to_string(ticks) + "\"";
}

// Whether If-None-Match names `tag`: "*", or a list in which it stands,
// weak or not (RFC 9110 §13.1.2 compares them weakly).
bool Matches(std::string_view if_none_match, std::string_view tag) {
  while (!if_none_match.empty()) {
    const std::size_t comma = if_none_match.find(',');
    std::string_view one = text::TrimSpace(if_none_match.substr(0, comma));
    if (one.starts_with("W/")) one.remove_prefix(2);
    if (one == "*" || one == tag) return true;
    if (comma == std::string_view::npos) break;
    if_none_match.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

httpserver::Response HandleLogs(const std::string& log_path, std::string_view if_none_match) {
  httpserver::Response w;
  // Taken before the tail is read: should the log grow in between, the
  // client has newer text under an older tag, and is sent it again next
  // time, never the reverse.
  const std::optional<std::string> tag = LogTag(log_path);
  if (tag) {
    w.SetHeader("ETag", *tag);
    if (Matches(if_none_match, *tag)) {
      w.status = 304;
      return w;
    }
  }
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  // Only the tail is read, since the log grows without bound; and where the
  // system allows, it goes straight from the file to the socket.
  if (auto tail = platform::FileSpan::Tail(log_path, kLogTailBytes)) {
    w.file = std::make_shared<platform::FileSpan>(std::move(*tail));
    return w;
  }
  w.body = platform::ReadFileTail(log_path, kLogTailBytes);
  return w;
}

}  // namespace corbastrine::controlapi
