// The watchdog as a program of its own: the same mode and arguments as `velmora --restore-proxy`,
// without the window libraries, so the process that outlives every start stays small.
#include <string>
#include <vector>

#include "app/watchdog.hpp"
#include "util/fatal.hpp"

int main(int argc, char** argv) {
  velmora::install_terminate_handler();
  return velmora::watchdog_main(std::vector<std::string>(argv, argv + argc));
}
