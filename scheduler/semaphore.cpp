#include "scheduler/semaphore.h"

#include <fcntl.h>

#include <cerrno>

#include "base/log.h"
#include "scheduler/status_helpers.h"
#include "scheduler/system_text.h"

namespace norvak {
namespace scheduler {

namespace log = base::log;

Semaphore::~Semaphore() {
  close();
}

void Semaphore::close() {
  // Only a semaphore this object opened is closed and removed: a failed open must not
  // unlink a name that belongs to someone else.
  if (sem == nullptr) return;
  if (sem_close(sem) != 0) log::error("sem_close() failed: {}", SystemText(errno));
  if (sem_unlink(name.c_str()) != 0) log::error("sem_unlink() failed: {}", SystemText(errno));
  sem = nullptr;
}

ZelSt Semaphore::init(const std::string& new_name) {
  close();
  name = new_name;
  sem_t* handle = sem_open(name.c_str(), O_CREAT, 0644, 0);
  if (handle == SEM_FAILED) {
    log::error("[norvak::Scheduler] Failed to open semaphore: root privilege is required");
    return ZelFault();
  }
  sem = handle;
  return ZelOk();
}

ZelSt Semaphore::wait() {
  // Waiting on a semaphore that never opened would dereference a null handle.
  if (sem == nullptr) {
    log::error("sem_wait() failed: {}", "semaphore [" + name + "] is not open");
    return ZelFault();
  }
  while (sem_wait(sem) != 0) {
    // A signal handled by the process must not end the task's wait for good.
    if (errno == EINTR) continue;
    log::error("sem_wait() failed: {}", SystemText(errno));
    return ZelFault();
  }
  return ZelOk();
}

ZelSt Semaphore::post() {
  if (sem == nullptr) {
    log::error("sem_post() failed: {}", "semaphore [" + name + "] is not open");
    return ZelFault();
  }
  if (sem_post(sem) != 0) {
    log::error("sem_post() failed: {}", SystemText(errno));
    return ZelFault();
  }
  return ZelOk();
}

ZelSt Semaphore::discardPosts() {
  if (sem == nullptr) {
    log::error("sem_trywait() failed: {}", "semaphore [" + name + "] is not open");
    return ZelFault();
  }
  for (;;) {
    if (sem_trywait(sem) == 0 || errno == EINTR) continue;
    if (errno == EAGAIN) return ZelOk();
    log::error("sem_trywait() failed: {}", SystemText(errno));
    return ZelFault();
  }
}

}  // namespace scheduler
}  // namespace norvak
