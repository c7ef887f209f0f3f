#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "internal/metrics/process_facts.h"

namespace corbastrine::metrics {
namespace {

// The whole of a small /proc file; "" when it cannot be read.
std::string ReadSmallFile(const char* path) {
  std::string text;
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) return text;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  std::fclose(file);
  return text;
}

// The `index`th field (from 0) of text split on spaces.
std::optional<std::uint64_t> Field(std::string_view text, std::size_t index) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < index; ++i) {
    at = text.find(' ', at);
    if (at == std::string_view::npos) return std::nullopt;
    ++at;
  }
  std::uint64_t value = 0;
  const auto parsed = std::from_chars(text.data() + at, text.data() + text.size(), value);
  if (parsed.ec != std::errc()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> BootTime() {
  const std::string stat = ReadSmallFile("/proc/stat");
  const std::size_t at = stat.find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  return Field(std::string_view(stat).substr(at + 1), 1);
}

std::optional<std::uint64_t> OpenDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  std::uint64_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  // The listing's own descriptor is not one the process holds otherwise.
  return count > 0 ? count - 1 : 0;
}

// The fields of /proc/self/stat after the command name, which may hold
// spaces and parentheses of its own: from the state on, so that utime is
// the 12th (from 0), stime the 13th and starttime the 20th. "" when unread.
std::string StatFields() {
  std::string stat = ReadSmallFile("/proc/self/stat");
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= stat.size()) return "";
  return stat.substr(name_end + 2);
}

// When the process started: the boot time plus its start in clock ticks
// after boot. Neither changes, so it is read once.
std::optional<double> StartTime(long ticks) {
  const std::string fields = StatFields();
  const auto start = Field(fields, 19);
  const auto boot = BootTime();
  if (!start || !boot || ticks <= 0) return std::nullopt;
  return static_cast<double>(*boot) + static_cast<double>(*start) / static_cast<double>(ticks);
}

}  // namespace

ProcessFacts ReadProcessFacts() {
  ProcessFacts facts;
  const long page = ::sysconf(_SC_PAGESIZE);
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (const auto pages = Field(ReadSmallFile("/proc/self/statm"), 1); pages && page > 0) {
    facts.resident_bytes = *pages * static_cast<std::uint64_t>(page);
  }
  const std::string fields = StatFields();
  const auto utime = Field(fields, 11);
  const auto stime = Field(fields, 12);
  if (utime && stime && ticks > 0) {
    facts.cpu_seconds = static_cast<double>(*utime + *stime) / static_cast<double>(ticks);
  }
  static const std::optional<double> start_time = StartTime(ticks);
  facts.start_time_seconds = start_time;
  facts.open_fds = OpenDescriptors();
  return facts;
}

}  // namespace corbastrine::metrics
