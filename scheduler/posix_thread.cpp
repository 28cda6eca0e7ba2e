#include "scheduler/posix_thread.h"

#include <sched.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>

#include "base/log.h"
#include "scheduler/status_helpers.h"
#include "scheduler/system_text.h"

#if defined(__SANITIZE_ADDRESS__)
#define NORVAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NORVAK_ASAN 1
#endif
#endif
#ifdef NORVAK_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace norvak {
namespace scheduler {

namespace log = base::log;

namespace {

#ifdef NORVAK_ASAN
// A cancelled thread unwinds without the function epilogues that clear the poisoned
// redzones of its frames; the runtime's own clean-up at thread exit then runs on that stale
// shadow and reports a false overflow. The stack below this frame is dead on the way out,
// so its shadow is cleared.
struct ClearStackShadowOnExit {
  ~ClearStackShadowOnExit() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* lowest = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&attr, &lowest, &size);
    pthread_attr_destroy(&attr);
    const auto bottom = reinterpret_cast<uintptr_t>(lowest);
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (here > bottom) __asan_unpoison_memory_region(lowest, here - bottom);
  }
};
#else
struct ClearStackShadowOnExit {};
#endif

// Set by each thread that create starts, for the whole of its entry function.
thread_local const PosixThread* current_thread = nullptr;

}  // namespace

ZelSt PosixThread::create(std::function<ZelSt()>&& new_entry) {
  if (!new_entry) {
    log::error("[norvak::Scheduler] User thread entry is nullptr");
    return ZelFault();
  }
  // The previous thread may still be in the entry function about to be replaced.
  if (hasThread_ && Failed(join())) return ZelFault();
  entry = std::move(new_entry);

  EntryParams params;
  params.thread = this;
  params.status = ZelOk();
  params.future = params.promise.get_future();
  if (pthread_create(&tid, nullptr, &PosixThread::threadEntryWrapper, &params) != 0) {
    log::error("[norvak::Scheduler] Failed to create task thread");
    return ZelFault();
  }
  hasThread_ = true;
  params.future.wait();
  if (params.status.code == kZelOk) return ZelOk();
  log::error("{}", params.message);
  // The thread ends by itself right after a failed set-up; reap it so no handle leaks.
  join();
  return ZelFault();
}

void* PosixThread::threadEntryWrapper(void* param) {
  if (param == nullptr) {
    log::error("[norvak::Scheduler] threadEntryWrapper: <param> is nullptr");
    return nullptr;
  }
  auto* params = static_cast<EntryParams*>(param);
  auto fail = [params](const char* message) -> void* {
    params->status = ZelFault();
    params->message = message;
    params->promise.set_value(true);
    return nullptr;
  };
  PosixThread* self = params->thread;
  if (self == nullptr) {
    log::error("[norvak::Scheduler] threadEntryWrapper: <paramsPtr> is nullptr");
    // Still answer, so that whoever waits for the start-up is not left hanging.
    return fail("[norvak::Scheduler] threadEntryWrapper: <paramsPtr> is nullptr");
  }
  if (Failed(setPriority(self->attr.priority))) {
    return fail("[norvak::Scheduler] Failed to set thread priority: root privilege is required");
  }
  if (Failed(setCpuAffinity(self->attr.cpuAffinity))) {
    return fail(
        "[norvak::Scheduler] Failed to set CPU affinity: the specified core does not exist");
  }
  if (Failed(lockStack())) return fail("[norvak::Scheduler] Failed to lock stack");
  // After this the start block may be gone: only `self` is used from here on.
  params->promise.set_value(true);
  [[maybe_unused]] const ClearStackShadowOnExit clear_on_exit;
  current_thread = self;
  self->entry();
  return nullptr;
}

const PosixThread* PosixThread::current() {
  return current_thread;
}

ZelSt PosixThread::cancel() {
  if (!hasThread_) return ZelOk();
  const int rc = pthread_cancel(tid);
  if (rc != 0) log::warn("[norvak::Scheduler] Failed to cancel pthread: {}", SystemText(rc));
  return ZelOk();
}

ZelSt PosixThread::detach() {
  if (!hasThread_) return ZelOk();
  const int rc = pthread_detach(tid);
  if (rc != 0) {
    log::error("[norvak::Scheduler] Failed to detach pthread: {}", SystemText(rc));
    return ZelFault();
  }
  hasThread_ = false;
  return ZelOk();
}

ZelSt PosixThread::join() {
  // Joining a handle that was already reaped is undefined: there is nothing left to wait for.
  if (!hasThread_) return ZelOk();
  const int rc = pthread_join(tid, nullptr);
  if (rc != 0) {
    log::error("[norvak::Scheduler] Failed to join pthread: {}", SystemText(rc));
    return ZelFault();
  }
  hasThread_ = false;
  return ZelOk();
}

ZelSt PosixThread::setPriority(int priority) {
  int policy = SCHED_OTHER;
  if (priority != 0) {
    if (priority < sched_get_priority_min(SCHED_FIFO) ||
        priority > sched_get_priority_max(SCHED_FIFO)) {
      log::error("[norvak::Scheduler] Priority {} is not suppoted by SCHED_FIFO nor SCHED_OTHER",
                 priority);
      return ZelFault();
    }
    policy = SCHED_FIFO;
  }
  sched_param param{};
  param.sched_priority = priority;
  const int rc = pthread_setschedparam(pthread_self(), policy, &param);
  if (rc != 0) {
    log::error("[norvak::Scheduler] Failed to set pthread sched param: {}", SystemText(rc));
    return ZelFault();
  }
  return ZelOk();
}

ZelSt PosixThread::setCpuAffinity(int cpu) {
  if (cpu == -1) return ZelOk();
  if (cpu < -1) {
    log::error("[norvak::Scheduler] Invalid CPU number: {}", cpu);
    return ZelFault();
  }
  cpu_set_t set;  // 1024 CPUs
  CPU_ZERO(&set);
  if (cpu < CPU_SETSIZE) CPU_SET(cpu, &set);
  const int rc = pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
  if (rc != 0) {
    log::error("[norvak::Scheduler] Failed to set pthread CPU affinity: {}", SystemText(rc));
    return ZelFault();
  }
  return ZelOk();
}

ZelSt PosixThread::lockStack() {
  if (mlockall(MCL_CURRENT | MCL_FUTURE) == -1) {
    log::error("[norvak::Scheduler] Failed to lock memory: {}", SystemText(errno));
    return ZelFault();
  }
  return ZelOk();
}

}  // namespace scheduler
}  // namespace norvak
