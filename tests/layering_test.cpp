// The rooms of the source tree and which rooms each may include: every
// include points down, base/ includes nothing of ours, and the printer's
// command language knows nothing of the filter that speaks it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Lowest first. A room may include itself and the rooms listed for it.
const std::map<std::string, std::set<std::string>> kMayInclude = {
    {"base", {}},
    {"command", {"base"}},
    {"halftone", {"base"}},
    {"debug", {"base"}},
    {"image", {"base", "debug"}},
    {"filter", {"base", "command", "halftone", "debug", "image"}},
    {"app", {"base", "command"}},
    {"tools", {"base", "command"}},
};

TEST(Layering, EveryIncludePointsDown) {
  const fs::path top = VK208_SOURCE_DIR;
  const std::regex ours(R"re(^\s*#\s*include\s+"([a-z_]+)/[^"]+")re");
  std::vector<std::string> upward;
  for (const auto& [room, allowed] : kMayInclude) {
    ASSERT_TRUE(fs::is_directory(top / room)) << room;
    for (const auto& entry : fs::recursive_directory_iterator(top / room)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".h" && ext != ".cpp") continue;
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, ours)) continue;
        const std::string target = m[1];
        if (target != room && kMayInclude.count(target) != 0 && allowed.count(target) == 0) {
          upward.push_back(fs::relative(entry.path(), top).string() + ": " + line);
        }
      }
    }
  }
  EXPECT_TRUE(upward.empty()) << [&] {
    std::string all;
    for (const std::string& u : upward) all += u + "\n";
    return all;
  }();
}

}  // namespace
