// A fault made on purpose by a child process whose standard error is discarded and whose exit
// status its parent ignores, as a test's helper process often is: the child's report must still
// fail the test (sanitized_run.py), whether AddressSanitizer or UndefinedBehaviorSanitizer finds
// the fault (sanitizer_report_of_child_fails_its_test_* checks that).
//   deliberate_child_fault child <fault>  starts itself as a child that makes the fault, waits
//                                         for it to end and returns 0 whatever its status
//   deliberate_child_fault <fault>        makes the fault
// fault: use_after_free (reads a deleted array) or signed_overflow (adds past INT_MAX).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

extern char** environ;

namespace {

int RunChildThatFaults(char* fault) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, fault, nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, exe, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return 1;
  int status = 0;
  waitpid(child, &status, 0);
  std::printf("child ended, its status ignored\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "child") return RunChildThatFaults(argv[2]);
  const std::string fault = argc == 2 ? argv[1] : "";
  // The operands come through volatile objects so that the compiler cannot fold the fault away.
  if (fault == "use_after_free") {
    int* volatile array = new int[4]{};
    delete[] array;
    return array[argc - 2];
  }
  if (fault == "signed_overflow") {
    volatile int big = INT_MAX;
    const int sum = big + (argc - 1);
    std::printf("%d\n", sum);
    return 0;
  }
  std::fprintf(stderr, "usage: deliberate_child_fault [child] use_after_free|signed_overflow\n");
  return 2;
}
