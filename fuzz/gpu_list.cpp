// nvidia-smi's output: whatever the tool prints, the description is either
// the defaults or an NVIDIA GPU whose model is one trimmed field of the first
// line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "internal/hwdetect/hwinfo.h"
#include "internal/text/space.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corbastrine;
  using fuzz::Require;
  const std::string_view output = fuzz::AsText(data, size);

  const hwdetect::GPUInfo gpu = hwdetect::ParseGPUList(output);
  if (!gpu.Present) {
    Require(gpu == hwdetect::GPUInfo{}, "no GPU means the defaults");
    return 0;
  }
  Require(gpu.Vendor == "nvidia", "a reported GPU is NVIDIA's");
  Require(gpu.Model.find_first_of(",\n") == std::string::npos,
          "the model is one field of the first line");
  Require(text::TrimSpace(gpu.Model) == gpu.Model, "the model is trimmed");
  Require(output.substr(0, output.find('\n')).find(gpu.Model) != std::string_view::npos,
          "the model is taken from the first line");
  return 0;
}
