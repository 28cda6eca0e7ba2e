// The library's side of the process's exit. When a program ends (std::exit, main returning,
// the Python interpreter finishing) while a client still lives, the logger and the DDS
// library's singletons are destroyed with the process's static objects, while the library's
// threads (monitors, listeners) and the users' threads may still run. The gate closes at
// exit, before those objects go: from then on the library neither logs nor touches a DDS
// entity, and the exit goes on only once no thread is still doing so.
#pragma once

namespace norvak {
namespace middleware {

class ExitGate {
 public:
  // Registers, once per process, the exit handler that closes the gate. Called after a
  // participant was created: exit handlers and the destructors of static objects run in the
  // reverse order of their registration, so the handler runs before the logger's registry
  // and the DDS participant factory, which exist by then, are destroyed.
  static void Install();

  // Closes the gate for good and waits until every pass is given back. The exit handler.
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

}  // namespace middleware
}  // namespace norvak
