// Windows has no hangup signal: a service's log is rotated with the service
// stopped.
#include <utility>

#include "internal/platform/process/hangup_watch.h"

namespace corbastrine::platform {

HangupWatch::HangupWatch(std::function<void()> on_hangup) : on_hangup_(std::move(on_hangup)) {}

HangupWatch::~HangupWatch() = default;

void HangupWatch::Watch() {}

}  // namespace corbastrine::platform
