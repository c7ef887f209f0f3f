// What the machine offers: its platform, processors and an NVIDIA GPU.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace corbastrine::hwdetect {

struct CPUInfo {
  int Cores = 0;
  bool operator==(const CPUInfo&) const = default;
};

struct GPUInfo {
  bool Present = false;
  std::string Vendor = "unknown";
  std::string Model = "unknown";
  std::int64_t VRAMMB = 0;
  bool operator==(const GPUInfo&) const = default;
};

struct HWInfo {
  std::string Platform;
  CPUInfo CPU;
  GPUInfo GPU;
  bool operator==(const HWInfo&) const = default;
};

struct ProbeOptions {
  // PATH-style list searched for nvidia-smi; the process's PATH by default.
  std::string search_path;
  // How long nvidia-smi may take before it is killed and the GPU defaults
  // are reported.
  std::chrono::milliseconds timeout{10000};
  // The process's PATH and the 10-second bound.
  static ProbeOptions FromEnvironment();
};

// Describes the machine. Never fails: every problem with nvidia-smi yields the
// GPU defaults (or VRAMMB 0 when only the memory column is unreadable).
HWInfo Detect(const ProbeOptions& options = ProbeOptions::FromEnvironment());

// The GPU described by nvidia-smi's output for
// "--query-gpu=name,memory.total --format=csv,noheader"; only the first line
// counts.
GPUInfo ParseGPUList(std::string_view output);

}  // namespace corbastrine::hwdetect
