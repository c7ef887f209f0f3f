// What a check of the node's connection found, layer by layer, from the
// settings to one real poll: each layer ok, or what is wrong and what to do.
//
// Example:
//   Diagnosis d = Walk(options);            // layer_walk.h
//   if (const Layer* broke = d.FirstFailure()) ...  // broke->name == "tls"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corbastrine::diagnosis {

enum class Verdict {
  kOk,
  kFailed,
  kSkipped,  // not checked: a layer below it failed, or it does not apply
};

// "ok", "failed", "skipped".
std::string_view VerdictName(Verdict verdict);

struct Layer {
  // "settings", "proxy", "addresses", "tcp", "tls", "clock", "poll".
  std::string name;
  Verdict verdict = Verdict::kSkipped;
  // What was found, in words; never a secret.
  std::string detail;
  // What to do, for a layer that failed.
  std::string fix = {};
  // Only the poll's: what the node recorded of it (the State's LastErr), as
  // /status shows it. It may quote the service's reply, so a support bundle
  // leaves it out.
  std::string said = {};
};

struct Diagnosis {
  // When the walk began, Unix nanoseconds.
  std::int64_t checked_at = 0;
  std::vector<Layer> layers;

  // The first layer that failed; null when none did.
  const Layer* FirstFailure() const;
};

}  // namespace corbastrine::diagnosis
