/*
 * Turns SIGTERM, SIGINT and SIGHUP into an orderly end of the event loop. The handler only writes
 * a byte to a pipe; a notifier on the other end then closes the windows and quits from normal
 * code, where Qt calls are allowed.
 */
#include "shell/termination_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace zemko::shell {
namespace {

// The write end of the pipe that hands a caught signal to the event loop.
int signal_pipe_input = -1;

// A signal can interrupt any code, so this uses only write, which is allowed in a handler, and
// restores errno for the interrupted code.
void forward_signal(int signal_number) {
  const int saved_errno = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  (void)!::write(signal_pipe_input, &byte, 1);
  errno = saved_errno;
}

// Empties the pipe first, or the notifier would fire again; the read end is non-blocking, so the
// loop stops once nothing is left.
void end_in_order(int signal_pipe_output) {
  unsigned char drained[16];
  while (::read(signal_pipe_output, drained, sizeof drained) > 0) {
  }
  QApplication::closeAllWindows();
  QCoreApplication::quit();
}

}  // namespace

void close_windows_on_termination_signals(QObject* parent) {
  int ends[2];
  // Without a pipe no handler is installed and the signals keep their previous effect.
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // Must be set before the handlers are installed, since a signal may arrive right after.
  signal_pipe_input = ends[1];
  auto* notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, parent);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                   [output = ends[0]] { end_in_order(output); });
  struct sigaction action {};
  action.sa_handler = &forward_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal_number, &action, nullptr);
}

}  // namespace zemko::shell
