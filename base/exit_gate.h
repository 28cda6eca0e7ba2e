// The library's side of the process's exit. When a program ends (std::exit, main returning,
// the Python interpreter finishing) while the library is in use, the logger and the DDS
// library's singletons are destroyed with the process's static objects, while the library's
// threads (monitors, listeners, scheduler tasks) and the users' threads may still run. The
// gate closes at exit, before those objects go: from then on the library neither logs nor
// touches a DDS entity, and the exit goes on only once no thread is still doing so.
#pragma once

namespace norvak {
namespace base {

class ExitGate {
 public:
  // Registers, once per process, an exit handler that closes the gate, after the logger's
  // registry exists. Exit handlers and the destructors of static objects run in the reverse
  // order of their registration, so the handler runs before the logger is destroyed. A layer
  // with static objects of its own to guard registers Close once more after they exist.
  static void Install();

  // Closes the gate for good and waits until every pass is given back. The exit handler; a
  // second call (a later handler) finds it closed and waits the same way.
  static void Close();

  // Whether the gate is closed: the process is exiting.
  static bool Closed();

  // Held while a thread logs or uses a DDS entity; refused once the gate is closed, and the
  // caller then does without. A thread that holds a pass is granted more, so work begun
  // before the exit finishes whole.
  class Pass {
   public:
    Pass();
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

    explicit operator bool() const { return granted_; }

   private:
    bool granted_;
  };
};

}  // namespace base
}  // namespace norvak
