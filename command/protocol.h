// The printer's command language, written down once: every command byte the
// filter sends and every length the stream decoder relies on. Numbers of more
// than one byte are 16-bit, low byte first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vk208::protocol {

inline constexpr uint8_t kEsc = 0x1B;    // introduces every command
inline constexpr uint8_t kTilde = 0x7E;  // second introducer of the "ESC ~" commands

// ESC @: initialise the printer.
inline constexpr uint8_t kInitialize = 0x40;
// ESC i a 0: a three-byte tail, built but never sent in a job.
inline constexpr uint8_t kEscpI = 0x69;
inline constexpr uint8_t kEscpA = 0x61;

// Letters after ESC ~.
inline constexpr uint8_t kPageFeed = 0x0C;    // ESC ~ FF: eject / advance to the next page
inline constexpr uint8_t kLineFeed = 0x4A;    // ESC ~ J n: feed n dot lines (0..255)
inline constexpr uint8_t kLeftMargin = 0x24;  // ESC ~ $ nL nH: next raster starts at this dot
inline constexpr uint8_t kRaster = 0x2A;      // ESC ~ * nL nH data: nL nH bytes of packed dots
inline constexpr uint8_t kTwoPly = 0x70;      // ESC ~ p t 0: two-ply paper on (1) or off (0)
inline constexpr uint8_t kDensity = 0x64;     // ESC ~ d d 0: print density, 0..250
inline constexpr uint8_t kFormFeedMode = 0x66;  // ESC ~ f m: form-feed mode 0..3
inline constexpr uint8_t kPerforated = 0x2D;  // ESC ~ - p: perforated paper on (1) or off (0)
inline constexpr uint8_t kMediaWidth = 0x77;  // ESC ~ w nL nH: line width in bytes
inline constexpr uint8_t kMediaLength = 0x68; // ESC ~ h nL nH: cut-sheet length in dot lines
inline constexpr uint8_t kRollLength = 0x6C;  // ESC ~ l nL nH: roll length, FFFF for endless

// Total bytes of each fixed-length command, introducers included.
inline constexpr std::size_t kPageFeedLength = 3;
inline constexpr std::size_t kLineFeedLength = 4;
inline constexpr std::size_t kLeftMarginLength = 5;
inline constexpr std::size_t kRasterHeaderLength = 5;
inline constexpr std::size_t kTwoPlyLength = 5;
inline constexpr std::size_t kDensityLength = 5;
inline constexpr std::size_t kFormFeedModeLength = 4;
inline constexpr std::size_t kPerforatedLength = 4;
inline constexpr std::size_t kMediaWidthLength = 5;
inline constexpr std::size_t kMediaLengthLength = 5;
inline constexpr std::size_t kRollLengthLength = 5;
inline constexpr std::size_t kInitializeLength = 2;
inline constexpr std::size_t kEscpLength = 4;

// The job begins with a run of zero bytes that flushes any half-received
// command out of the printer's parser.
inline constexpr std::size_t kNullRunLength = 700;

// The printer line buffer holds 1024 bytes: no raster command carries more.
inline constexpr std::size_t kMaxRasterData = 1024;
inline constexpr unsigned kMaxLineFeed = 255;
inline constexpr unsigned kRollLengthEndless = 0xFFFF;

// The whole setup sequence of a job, zero run included.
inline constexpr std::size_t kJobSetupLength = kNullRunLength + kInitializeLength + kTwoPlyLength +
                                               kDensityLength + kFormFeedModeLength + kPerforatedLength +
                                               kMediaWidthLength + kMediaLengthLength;
static_assert(kJobSetupLength == 730);

inline constexpr uint8_t lowByte(uint32_t v) { return static_cast<uint8_t>(v & 0xFF); }
inline constexpr uint8_t highByte(uint32_t v) { return static_cast<uint8_t>((v >> 8) & 0xFF); }

}  // namespace vk208::protocol
