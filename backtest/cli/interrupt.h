// Ctrl-C for commands that keep what was done. While a scope lives, SIGINT only sets a flag; the
// command hands the flag to the engine as its cancel flag, and the run ends as canceled with its
// report. The flag is the process's one piece of mutable global state: a signal handler can
// reach nothing else.
#pragma once

#include <atomic>
#include <csignal>

namespace quillmar {

class InterruptScope {
  public:
    // Clears the flag and installs the handler (sigaction) in place of the current one.
    InterruptScope();
    // Restores the handler that was in place.
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

    // Set once SIGINT arrived while the scope lived.
    const std::atomic<bool>& flag() const;
    bool interrupted() const { return flag().load(); }

  private:
    struct sigaction previous_ {};
    bool installed_ = false;
};

}  // namespace quillmar
