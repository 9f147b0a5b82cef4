// Running the CUPS filters as child processes: posix_spawn with no shell,
// pipes for standard input and output, a minimal environment, and the
// descriptors (base/fd.h) and process ids owned by RAII records so that no
// error path leaks one.
#pragma once

#include <sys/types.h>

#include "base/fd.h"

#include <string>
#include <utility>
#include <vector>

namespace vk208::app {

struct Pipe {
  Fd read;
  Fd write;
};
// Both ends close-on-exec; a child gets its end through the spawn's dup2.
bool makePipe(Pipe* pipe);

// A spawned child, leading a process group of its own. Destroying a child
// that was not waited for kills its group and reaps it, so an aborted job
// leaves no process behind.
class Child {
 public:
  Child() = default;
  ~Child();
  Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts argv[0] (an absolute path) with stdin and stdout on the given
  // descriptors (-1: /dev/null) and stderr inherited.
  static Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in, int out);

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void signal(int sig) const;
  // To the child and everything it started (Ghostscript under gstoraster).
  void signalGroup(int sig) const;
  // The wait status (as waitpid gives it), or -1 if there was no child.
  int wait();

 private:
  pid_t pid_ = -1;
};

// SIGKILL to every child still running and what it started: for a server
// that must stop now.
void killAllChildren();

// A readable description of a wait status: "exit status 16", "signal 9".
std::string describeStatus(int status);

}  // namespace vk208::app
