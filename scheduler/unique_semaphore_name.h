// Names for the named semaphores of scheduler tasks.
#pragma once

#include <string>

namespace norvak {
namespace scheduler {

// Named semaphores are global to the machine, so a task's name alone would let two
// programs (or two schedulers of one program) trigger and unlink each other's semaphores.
// The result is unique to this process (its id and a random token drawn once) and to
// this call (a counter); it keeps a readable part of the task name for diagnostics.
std::string UniqueSemaphoreName(const std::string& task_name);

}  // namespace scheduler
}  // namespace norvak
