// Internal to halftone/: the state error diffusion keeps from line to line
// (the rotation of the error-line roles and the page's tone map) and how a
// page restarts it, shared by the reference kernel (error_diffusion.cpp) and
// the wavefront band paths (error_diffusion_band.cpp), which must continue
// each other's pages exactly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vk208::diffusion {

// A position prints when its wanted value is above this; the error it keeps
// is the wanted value minus what was printed (255 for a dot, 0 for none).
inline constexpr int32_t kDotThreshold = 128;
inline constexpr int32_t kDotValue = 255;

// Entry k, 1..7, keeps the top k bits of a byte: the used bits of a last
// byte that holds count % 8 positions.
inline constexpr std::array<uint8_t, 8> bit_mask = {0xFF, 0x80, 0xC0, 0xE0,
                                                    0xF0, 0xF8, 0xFC, 0xFE};

// Rotation of the error-line roles, reset at line 0 of every page.
extern int lpwIndex;

// The tone map of the current page, built at its line 0.
extern std::array<uint8_t, 256> lut;

// Restarts the diffusion for line 0 of a page, as every line-0 call does.
void restartPage(const uint8_t* toneTable, int toneSwitch);

// Roles of the error lines for a rotation index, as ErrorDiffusion8 picks them.
struct Roles {
  std::size_t older;
  std::size_t previous;
  std::size_t current;
};
Roles rolesFor(int index);

}  // namespace vk208::diffusion
