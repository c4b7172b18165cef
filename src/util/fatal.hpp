#pragma once
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace velmora {

// Registers the one clean-up that runs before a fatal error ends the process (the client puts the
// system proxy back there). Only the first registration counts; later ones return false.
bool set_crash_hook(std::function<void()> hook);

// Ends the process at once for a broken invariant: runs the crash hook, writes
// "velmora: fatal: <report>" and a line break to standard error, and aborts without unwinding (or
// exits with the status set by set_fatal_exit_status).
// A second thread that fails meanwhile writes its report and gives the first two seconds to abort.
[[noreturn]] void fatal(std::string_view report) noexcept;

// Routes std::terminate (an exception nobody caught, a throwing noexcept function) through fatal().
void install_terminate_handler();

// From now on fatal() ends the process with _exit(status) after its report instead of aborting: for a
// mode of the process whose end must always look clean to whoever started it.
void set_fatal_exit_status(int status);

// A one-line description of a caught exception: its what() text, or a fixed text for other types.
std::string exception_text(const std::exception_ptr& error);

}  // namespace velmora
