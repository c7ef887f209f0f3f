// The conventional process_* series, from what ReadProcessFacts found; a
// fact it could not read gives no series.
//
// Example:
//   metrics::WriteProcessSeries(out, metrics::ReadProcessFacts());
#pragma once

#include "internal/metrics/exposition.h"
#include "internal/metrics/process_facts.h"

namespace corbastrine::metrics {

void WriteProcessSeries(Exposition& out, const ProcessFacts& facts);

}  // namespace corbastrine::metrics
