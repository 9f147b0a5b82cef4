// The sandbox runner keeps what runs in it away from the machine: it may
// rename its host, write /etc/hostname and look for the D-Bus system bus
// (where Avahi and systemd would rename the host for it), and afterwards
// the machine's host name and /etc/hostname are what they were. A print
// server run by hand once renamed this machine; every test that runs one
// runs it in here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/run_filter.h"

namespace vk208::test {
namespace {

std::string hostName() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

TEST(Sandbox, NothingInsideRenamesTheMachine) {
  if (const std::string why = sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::string host = hostName();
  const bool hasFile = ::access("/etc/hostname", F_OK) == 0;
  const std::string file = hasFile ? readText("/etc/hostname") : "";
  const std::string script =
      "hostname vk208-renamed-in-sandbox && [ \"$(hostname)\" = vk208-renamed-in-sandbox ] || exit 3; "
      "if [ -e /etc/hostname ]; then printf vk208-renamed >/etc/hostname || exit 4; fi; "
      "[ ! -e /run/dbus/system_bus_socket ] || exit 5";
  const std::string command = std::string("'") + VK208_SANDBOX_PATH + "' -- sh -c '" + script + "' 2>&1";
  FILE* run = ::popen(command.c_str(), "r");
  ASSERT_NE(run, nullptr);
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, run)) out += buffer;
  const int status = ::pclose(run);
  EXPECT_EQ(status, 0) << "inside the sandbox: " << out;
  EXPECT_EQ(hostName(), host);
  if (hasFile) {
    EXPECT_EQ(readText("/etc/hostname"), file);
  }
}

}  // namespace
}  // namespace vk208::test
