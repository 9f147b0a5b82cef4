/*
 * Turns a printer stream into comparable text by decoding the bytes and formatting each command,
 * and builds expected lists in the same notation by hand. A test joins expected parts with concat
 * and compares the result with commandList's output as plain vectors.
 */
#include "support/command_list.h"

#include "command/stream_decoder.h"

namespace vk208::test {

CommandList commandList(std::span<const uint8_t> stream) {
  const DecodedStream decoded = decodeStream(stream);
  CommandList list;
  for (const DecodedCommand& c : decoded.commands) list.push_back(formatCommand(c));
  // Commands that did decode stay ahead of the error entry.
  if (decoded.error) {
    list.push_back("ERROR at " + std::to_string(decoded.error->offset) + ": " + decoded.error->message);
  }
  return list;
}

CommandList setupCommands(int twoPly, int densityValue, int formFeed, int perforated, int widthBytes,
                          const std::string& lengthCommand) {
  return {"NUL 700",
          "INIT",
          "TWOPLY " + std::to_string(twoPly),
          "DENSITY " + std::to_string(densityValue),
          "FORMFEED " + std::to_string(formFeed),
          "PERFORATED " + std::to_string(perforated),
          "WIDTH " + std::to_string(widthBytes),
          lengthCommand};
}

CommandList letterSetup(int densityValue, int formFeed) {
  // 308 bytes at 8 dots each are 2464 dots, kAreaWidth in app_pages.h.
  return setupCommands(0, densityValue, formFeed, 0, 308, "LENGTH 3200");
}

CommandList concat(std::initializer_list<CommandList> parts) {
  CommandList all;
  for (const CommandList& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace vk208::test
