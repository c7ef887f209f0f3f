#include "internal/diagnosis/diagnosis.h"

#include <algorithm>

namespace corbastrine::diagnosis {

std::string_view VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kOk:
      return "ok";
    case Verdict::kFailed:
      return "failed";
    case Verdict::kSkipped:
      break;
  }
  return "skipped";
}

const Layer* Diagnosis::FirstFailure() const {
  const auto found = std::find_if(layers.begin(), layers.end(),
                                  [](const Layer& l) { return l.verdict == Verdict::kFailed; });
  return found == layers.end() ? nullptr : &*found;
}

}  // namespace corbastrine::diagnosis
