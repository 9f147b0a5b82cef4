/*
 * Walks the bytes once from front to back and turns them into a list of commands, which can then
 * be printed as text. decodeStream picks a branch by the bytes at its position, looks the letter
 * of an ESC ~ command up in a table for its length, and steps past it; a raster command also steps
 * past the data it announces. Lengths are checked before the bytes they cover are read, and the
 * first failure ends the walk with the earlier commands kept. The error messages and formatCommand
 * share the names from commandName.
 */
#include "command/stream_decoder.h"

#include <array>
#include <cstdio>

#include "command/protocol.h"

namespace vk208 {

namespace {

using namespace protocol;

struct TildeCommand {
  uint8_t letter;
  CommandKind kind;
  std::size_t length;  // total, introducers included; raster: header only
};

// The letters are distinct, so a lookup finds at most one entry. The length also decides how the
// value is read: 3 means none, 4 one byte, 5 a low and a high byte.
constexpr std::array<TildeCommand, 11> kTildeCommands{{
    {kPageFeed, CommandKind::PageFeed, kPageFeedLength},
    {kLineFeed, CommandKind::LineFeed, kLineFeedLength},
    {kLeftMargin, CommandKind::LeftMargin, kLeftMarginLength},
    {kRaster, CommandKind::Raster, kRasterHeaderLength},
    {kTwoPly, CommandKind::TwoPly, kTwoPlyLength},
    {kDensity, CommandKind::Density, kDensityLength},
    {kFormFeedMode, CommandKind::FormFeedMode, kFormFeedModeLength},
    {kPerforated, CommandKind::Perforated, kPerforatedLength},
    {kMediaWidth, CommandKind::MediaWidth, kMediaWidthLength},
    {kMediaLength, CommandKind::MediaLength, kMediaLengthLength},
    {kRollLength, CommandKind::RollLength, kRollLengthLength},
}};

std::string hexByte(uint8_t b) {
  std::array<char, 3> text{};
  std::snprintf(text.data(), text.size(), "%02X", b);
  return text.data();
}

std::string errorAt(const char* what, uint8_t byte) { return std::string(what) + " 0x" + hexByte(byte); }

}  // namespace

DecodedStream decodeStream(std::span<const uint8_t> bytes) {
  DecodedStream out;
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  // Only records the error; the break after each call is what leaves the loop. The offset passed
  // is the start of the command, not the byte that was wrong.
  auto fail = [&](std::size_t at, std::string message) { out.error = DecodeError{at, std::move(message)}; };
  while (i < size) {
    const std::size_t start = i;
    const uint8_t b = bytes[i];
    // Zeros are folded into one command wherever a command could start, not just at the head of a
    // job. Zeros inside raster data never get here, because the raster branch skips its data.
    if (b == 0x00) {
      while (i < size && bytes[i] == 0x00) ++i;
      out.commands.push_back({CommandKind::NullRun, start, static_cast<uint32_t>(i - start), 0, {}});
      continue;
    }
    if (b != kEsc) {
      fail(start, errorAt("unexpected byte", b));
      break;
    }
    if (i + 1 >= size) {
      fail(start, "truncated command: ESC at end of stream");
      break;
    }
    const uint8_t second = bytes[i + 1];
    if (second == kInitialize) {
      out.commands.push_back({CommandKind::Initialize, start, 0, 0, {}});
      i += kInitializeLength;
      continue;
    }
    if (second == kEscpI) {
      // All four bytes must be present before the third and fourth are read, so a short command is
      // reported as truncated even if its third byte is wrong.
      if (i + kEscpLength > size) {
        fail(start, "truncated command ESC i");
        break;
      }
      if (bytes[i + 2] != kEscpA) {
        fail(start, errorAt("unknown command ESC i", bytes[i + 2]));
        break;
      }
      out.commands.push_back({CommandKind::Escp, start, bytes[i + 3], 0, {}});
      i += kEscpLength;
      continue;
    }
    if (second != kTilde) {
      fail(start, errorAt("unknown command ESC", second));
      break;
    }
    if (i + 2 >= size) {
      fail(start, "truncated command: ESC ~ at end of stream");
      break;
    }
    const uint8_t letter = bytes[i + 2];
    const TildeCommand* command = nullptr;
    for (const auto& c : kTildeCommands) {
      if (c.letter == letter) command = &c;
    }
    if (command == nullptr) {
      fail(start, errorAt("unknown command ESC ~", letter));
      break;
    }
    if (i + command->length > size) {
      fail(start, std::string("truncated ") + std::string(commandName(command->kind)) + " command");
      break;
    }
    const uint8_t* p = bytes.data() + i + 3;
    DecodedCommand decoded{command->kind, start, 0, 0, {}};
    // These breaks leave the switch, not the loop. In the two-byte case, 2C 01 gives 0x012C = 300.
    switch (command->length - 3) {
      case 0:
        break;
      case 1:
        decoded.value = p[0];
        break;
      default:
        decoded.value = static_cast<uint32_t>(p[0] | (p[1] << 8));
        break;
    }
    // These two have two separate bytes rather than a 16-bit number, so the value just built is
    // replaced: FA 01 becomes value 250 and extra 1, not 506.
    if (command->kind == CommandKind::TwoPly || command->kind == CommandKind::Density) {
      decoded.value = p[0];
      decoded.extra = p[1];
    }
    i += command->length;
    if (command->kind == CommandKind::Raster) {
      // The header check above keeps i within size, so the subtraction cannot wrap. Comparing the
      // remainder lets data that ends exactly at the end of the stream pass.
      if (size - i < decoded.value) {
        fail(start, "truncated RASTER data: " + std::to_string(decoded.value) + " bytes announced, " +
                        std::to_string(size - i) + " present");
        break;
      }
      decoded.data = bytes.subspan(i, decoded.value);
      i += decoded.value;
    }
    out.commands.push_back(decoded);
  }
  return out;
}

std::string_view commandName(CommandKind kind) {
  switch (kind) {
    case CommandKind::NullRun: return "NUL";
    case CommandKind::Initialize: return "INIT";
    case CommandKind::Escp: return "ESCIA";
    case CommandKind::PageFeed: return "PAGEFEED";
    case CommandKind::LineFeed: return "LF";
    case CommandKind::LeftMargin: return "MARGIN";
    case CommandKind::Raster: return "RASTER";
    case CommandKind::TwoPly: return "TWOPLY";
    case CommandKind::Density: return "DENSITY";
    case CommandKind::FormFeedMode: return "FORMFEED";
    case CommandKind::Perforated: return "PERFORATED";
    case CommandKind::MediaWidth: return "WIDTH";
    case CommandKind::MediaLength: return "LENGTH";
    case CommandKind::RollLength: return "ROLL";
  }
  // Reached only by a value that is not one of the enumerators.
  return "?";
}

std::string formatCommand(const DecodedCommand& c) {
  std::string text(commandName(c.kind));
  switch (c.kind) {
    case CommandKind::Initialize:
    case CommandKind::PageFeed:
      return text;
    case CommandKind::TwoPly:
    case CommandKind::Density:
      text.append(" ").append(std::to_string(c.value));
      if (c.extra != 0) text.append(" ").append(std::to_string(c.extra));
      return text;
    case CommandKind::Raster: {
      text.append(" ").append(std::to_string(c.value)).append(":");
      std::size_t k = 0;
      while (k < c.data.size()) {
        std::size_t run = 1;
        while (k + run < c.data.size() && c.data[k + run] == c.data[k]) ++run;
        // A pair is written as two single bytes, since only the first is consumed and the run is
        // measured again: 00 00 01 01 01 becomes "00 00 01×3".
        if (run >= 3) {
          text.append(" ").append(hexByte(c.data[k])).append("\u00D7").append(std::to_string(run));
          k += run;
        } else {
          text.append(" ").append(hexByte(c.data[k]));
          ++k;
        }
      }
      return text;
    }
    default:
      return text + " " + std::to_string(c.value);
  }
}

}  // namespace vk208
