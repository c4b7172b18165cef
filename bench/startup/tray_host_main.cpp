// A desktop's tray host for the start-up figures: the client's tray item registers with it as it would
// on a desktop, instead of falling back to an icon that nothing under Xvfb can show.
#include <csignal>

#include "e2e/tray_host/tray_host.hpp"

int main() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  velmora::test::TrayHost host;
  if (!host.serving()) return 1;
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
