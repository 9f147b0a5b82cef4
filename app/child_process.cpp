/*
 * Runs programs with posix_spawn and records each running pid twice: in the Child that owns it and
 * in a process-wide set behind a mutex. spawn fills both, and wait reaps the process and clears
 * both. The destructor and move assignment kill the process group first and then go through wait.
 */
#include "app/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

namespace vk208::app {
namespace {

// Every child still running, so that a server told to stop leaves none.
std::mutex gChildrenMutex;
std::set<pid_t> gChildren;

void track(pid_t pid) {
  std::lock_guard lock{gChildrenMutex};
  gChildren.insert(pid);
}

void untrack(pid_t pid) {
  std::lock_guard lock{gChildrenMutex};
  gChildren.erase(pid);
}

}  // namespace

// Sends the signal only: the pids stay in the set until each owner's wait() reaps them.
void killAllChildren() {
  std::lock_guard lock{gChildrenMutex};
  // Each child leads its own process group: Ghostscript's helpers go too.
  for (pid_t pid : gChildren) ::kill(-pid, SIGKILL);
}

bool makePipe(Pipe* p) {
  int fds[2];
  // pipe2 sets close-on-exec as it creates the ends, so a spawn on another thread in between
  // cannot inherit them.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  p->read = Fd{fds[0]};
  p->write = Fd{fds[1]};
  return true;
}

Child::~Child() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    wait();
  }
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      wait();
    }
    // The pid stays in the set throughout, since only its owner changes; other is left at -1, so
    // its destructor kills nothing.
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

Child Child::spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in, int out) {
  Child child;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) {
    // dup2 leaves the copy without close-on-exec, so the child keeps this end as its stdin while
    // the pipe's original descriptors close.
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // The server ignores SIGPIPE and may block signals in its threads; a
  // filter starts with the defaults, as under CUPS.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGHUP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Its own process group, so that stopping it stops what it runs too.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  pid_t pid = -1;
  // On failure pid_ stays -1: running() is false and wait() returns -1.
  if (posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data()) == 0) {
    child.pid_ = pid;
    track(pid);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

void Child::signal(int sig) const {
  if (pid_ > 0) ::kill(pid_, sig);
}

void Child::signalGroup(int sig) const {
  if (pid_ > 0) ::kill(-pid_, sig);
}

int Child::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  untrack(pid_);
  // Once reaped, the number may go to another process, so a later signal or the destructor must
  // not use it.
  pid_ = -1;
  return r < 0 ? -1 : status;
}

std::string describeStatus(int status) {
  if (status < 0) return "no process";
  // On Linux a raw status of 4096 is 16 << 8 and gives "exit status 16"; a raw 9 gives "signal 9".
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace vk208::app
