// Reads a printer command stream back into commands. The preview tool, the
// tests and the fuzzers all see the stream through this one decoder, which
// shares its command bytes with the builders (command/protocol.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vk208 {

enum class CommandKind {
  NullRun,       // value: number of zero bytes
  Initialize,
  Escp,          // value: the byte after ESC i a
  PageFeed,
  LineFeed,      // value: dot lines
  LeftMargin,    // value: dot position
  Raster,        // value: data length; data: the packed dots
  TwoPly,        // value: t; extra: the trailing byte
  Density,       // value: d; extra: the trailing byte
  FormFeedMode,  // value: mode
  Perforated,    // value: p
  MediaWidth,    // value: line width in bytes
  MediaLength,   // value: sheet length in dot lines
  RollLength,    // value: roll length (0xFFFF endless)
};

struct DecodedCommand {
  CommandKind kind;
  std::size_t offset;  // of the command's first byte in the stream
  uint32_t value;
  uint32_t extra;
  std::span<const uint8_t> data;  // raster data, a view into the decoded bytes
};

struct DecodeError {
  std::size_t offset;
  std::string message;
};

struct DecodedStream {
  std::vector<DecodedCommand> commands;
  std::optional<DecodeError> error;  // decoding stops at the first malformed command
};

// The commands view the given bytes: they must outlive the result.
DecodedStream decodeStream(std::span<const uint8_t> bytes);

std::string_view commandName(CommandKind kind);

// One line per command, e.g. "MARGIN 80" or "RASTER 21: 80 00×19 01": raster
// data in hex, runs of three or more equal bytes written as "byte×count".
std::string formatCommand(const DecodedCommand& command);

}  // namespace vk208
