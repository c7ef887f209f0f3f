// The probe: build facts from the platform layer, the GPU from nvidia-smi.
#include "internal/hwdetect/hwinfo.h"
#include "internal/platform/process/child_process.h"
#include "internal/platform/process/environment.h"
#include "internal/platform/process/processors.h"

namespace corbastrine::hwdetect {

ProbeOptions ProbeOptions::FromEnvironment() {
  ProbeOptions options;
  options.search_path = platform::GetEnvironmentValue("PATH").value_or("");
  options.timeout = std::chrono::seconds(10);
  return options;
}

HWInfo Detect(const ProbeOptions& options) {
  HWInfo info;
  info.Platform = std::string(platform::TargetPlatform());
  info.CPU.Cores = platform::AvailableProcessors();

  // Any failure to find, start or finish the tool leaves the GPU defaults;
  // the probe has no error to report, so the reason is dropped.
  base::Result<std::string> tool = platform::FindExecutable("nvidia-smi", options.search_path);
  if (!tool) return info;
  base::Result<std::string> output =
      platform::RunAndCapture(*tool, {"--query-gpu=name,memory.total", "--format=csv,noheader"},
                              platform::RunLimits{.timeout = options.timeout});
  if (!output) return info;
  info.GPU = ParseGPUList(*output);
  return info;
}

}  // namespace corbastrine::hwdetect
