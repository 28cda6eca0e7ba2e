// Runs an EchoPeer in its own process: echo_peer <name> <lifetime seconds>.
#include "echo_peer.h"
#include "middleware/default_node.h"
#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <name> <lifetime seconds>\n", argv[0]);
    return 2;
  }
  norvak::middleware::DefaultNode node("norvak_test_echo_peer", 0, norvak_test::kTestDomain,
                                       norvak_test::kLoopbackOnly);
  {
    norvak_test::EchoPeer peer(node.participant(), argv[1]);
    std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(argv[2])));
  }
  return 0;
}
