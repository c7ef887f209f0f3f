// The node's settings and their defaults. The file is the only copy: every
// reader loads it afresh, so whatever one component saves is what the next
// load anywhere sees.
#pragma once

#include <string>
#include <string_view>

namespace corbastrine::config {

// The build-time base URL of the job service (https, no trailing slash):
// the default of API.BaseURL and the poll's fallback when it is empty.
extern const std::string_view DefaultBaseURL;

struct CPUConfig {
  // Share of CPU capacity offered, in (0, 1] when set through the control API.
  double Cap = 0;
  bool operator==(const CPUConfig&) const = default;
};

struct GPUConfig {
  // True asks the job service for GPU work ("gpu"), false for CPU work ("cpu").
  bool Enabled = false;
  std::string Vendor;
  std::string Model;
  bool operator==(const GPUConfig&) const = default;
};

struct APIConfig {
  std::string BaseURL;
  bool operator==(const APIConfig&) const = default;
};

// Members start at their zero values, as a file that lacks them loads;
// DefaultConfig() gives the defaults a new node starts with.
struct Config {
  std::string NodeID;
  std::string Token;   // bearer token for the job service; never shown or logged
  std::string Payout;  // payout address; stored and reported only
  CPUConfig CPU;
  GPUConfig GPU;
  APIConfig API;
  bool operator==(const Config&) const = default;
};

// Cap 0.5, GPU disabled with vendor and model "unknown", base URL
// DefaultBaseURL, every other member empty.
Config DefaultConfig();

}  // namespace corbastrine::config
