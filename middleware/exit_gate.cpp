#include "middleware/exit_gate.h"

#include <fastdds/dds/domain/DomainParticipantFactory.hpp>

#include <atomic>
#include <cstdlib>

namespace norvak {
namespace middleware {

namespace {

// Constant-initialised and trivially destroyed: valid for every thread until the process ends.
std::atomic<bool> installed{false};

}  // namespace

void ExitGate::Install() {
  base::ExitGate::Install();
  if (installed.load() || installed.exchange(true)) return;
  // The factory exists before the handler is registered, so it is destroyed after it ran.
  (void)eprosima::fastdds::dds::DomainParticipantFactory::get_instance();
  (void)std::atexit(&base::ExitGate::Close);
}

}  // namespace middleware
}  // namespace norvak
