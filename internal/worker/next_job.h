// The request the node sends to the job service and the reply it reads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/config/config.h"

namespace corbastrine::worker {

// Bytes of a job service's reply body read at most; the rest is never read.
inline constexpr std::size_t kReplyBodyLimit = 1 << 20;

// A success reply of the job service.
struct NextJob {
  std::string JobID;  // "jobId"; empty means no job
  std::string Type;   // "type"; read, not acted upon
};

// Reads a success reply's body. Never fails: a body that is not JSON yields
// an empty NextJob, and a member of the wrong type is skipped. Names match
// exactly, otherwise case-insensitively.
NextJob DecodeNextJob(std::string_view body);

// The URL of the next-job request: the base URL without trailing slashes
// (`default_base_url` when that leaves nothing), "/worker/next?nodeId=", the
// node identifier, "&mode=", then "gpu" or "cpu". The identifier and mode are
// percent-encoded as query components (unreserved characters unchanged).
// Fails when the base URL is not an absolute http or https URL.
[[nodiscard]] base::Result<std::string> NextJobURL(const config::Config& cfg,
                                                   std::string_view default_base_url);

}  // namespace corbastrine::worker
