// The readable view of a printer stream that tests assert on: one text per
// command ("INIT", "LF 255", "MARGIN 80", "RASTER 21: 80 00×19 01",
// "PAGEFEED"), from the same decoder the preview tool uses. A malformed
// stream ends the list with "ERROR at <offset>: <message>".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace vk208::test {

using CommandList = std::vector<std::string>;

CommandList commandList(std::span<const uint8_t> stream);

// The eight setup commands of a job, as the list shows them.
CommandList setupCommands(int twoPly, int densityValue, int formFeed, int perforated, int widthBytes,
                          const std::string& lengthCommand);
// The setup of a cut-sheet Letter job with the PPD's usual defaults.
CommandList letterSetup(int densityValue = 0, int formFeed = 1);

CommandList concat(std::initializer_list<CommandList> parts);

}  // namespace vk208::test
