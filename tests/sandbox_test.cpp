// The sandbox runner keeps what runs in it away from the machine: it may
// rename its host, write /etc/hostname and look for the D-Bus system bus
// (where Avahi and systemd would rename the host for it), and afterwards
// the host name and /etc/hostname outside are what they were. A print
// server run by hand once renamed this machine; every test that runs one
// runs it in here. The check itself runs in a host name and /etc/hostname
// of its own, standing in for the machine's, so that a runner that failed
// would rename the stand-in, never the machine.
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

// Run as `sh check.sh SANDBOX MODE`, in a UTS and mount namespace of its own.
constexpr const char* kCheck = R"sh(set -u
sandbox=$1 mode=$2 dir=$(dirname "$0")
if [ -f /etc/hostname ]; then
  cp /etc/hostname "$dir/hostname" && mount --bind "$dir/hostname" /etc/hostname || exit 20
fi
host=$(hostname)
file=$(cat /etc/hostname 2>/dev/null)
"$sandbox" $mode -- sh -c '
  hostname vk208-renamed-in-sandbox && [ "$(hostname)" = vk208-renamed-in-sandbox ] || exit 3
  if [ -e /etc/hostname ]; then printf vk208-renamed >/etc/hostname || exit 4; fi
  [ ! -e /run/dbus/system_bus_socket ] || exit 5' || exit $?
[ "$(hostname)" = "$host" ] || { echo "renamed outside: $(hostname)"; exit 10; }
[ "$(cat /etc/hostname 2>/dev/null)" = "$file" ] || { echo "/etc/hostname outside: $(cat /etc/hostname)"; exit 11; }
)sh";

// The whole sandbox, and the host name alone (what tools/try-printer-app.sh
// runs a server in when root starts it by hand).
class Sandbox : public ::testing::TestWithParam<const char*> {};

TEST_P(Sandbox, NothingInsideRenamesTheMachine) {
  if (const std::string why = sandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::string host = hostName();
  const bool hasFile = ::access("/etc/hostname", F_OK) == 0;
  const std::string file = hasFile ? readText("/etc/hostname") : "";
  TempDir dir;
  const std::string check = dir.file("check.sh");
  writeFile(check, std::vector<uint8_t>(kCheck, kCheck + std::char_traits<char>::length(kCheck)));
  const std::string outer = ::geteuid() == 0 ? "unshare -m -u --propagation private" : "unshare -U -r -m -u --propagation private";
  const std::string command = outer + " sh '" + check + "' '" + VK208_SANDBOX_PATH + "' '" + GetParam() + "' 2>&1";
  FILE* run = ::popen(command.c_str(), "r");
  ASSERT_NE(run, nullptr);
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, run)) out += buffer;
  const int status = ::pclose(run);
  EXPECT_EQ(status, 0) << "exit " << WEXITSTATUS(status) << ": " << out;
  EXPECT_EQ(hostName(), host);
  if (hasFile) {
    EXPECT_EQ(readText("/etc/hostname"), file);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, Sandbox, ::testing::Values("", "--host-only"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(*info.param == '\0' ? "whole" : "host_only");
                         });

}  // namespace
}  // namespace vk208::test
