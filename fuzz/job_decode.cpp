// The job service's success body alone: any bytes decode to a job or to none,
// without fault.
#include <cstddef>
#include <cstdint>

#include "fuzz/check.h"
#include "internal/worker/next_job.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corbastrine;
  const worker::NextJob job = worker::DecodeNextJob(fuzz::AsText(data, size));
  // A job identifier is a JSON string's content; the body is the only source.
  fuzz::Require(job.JobID.size() <= size && job.Type.size() <= size,
                "decoded members are no longer than the body");
  return 0;
}
