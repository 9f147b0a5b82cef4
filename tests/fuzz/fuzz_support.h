// What the fuzz targets share: a process set up like a filter with
// diagnostics off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vk208::fuzz {

// Points the diagnostics switch at an empty private directory (so the mode
// settles to off and no page image is made), unsets $PPD and points
// standard output at /dev/null. The directory is kept while the fuzzer runs,
// so nobody else can create a switch in it, and removed at exit. Returns it.
const std::string& setUpQuietFilter();

// Writes all of the bytes to fd, or aborts.
void writeAllOrAbort(int fd, const uint8_t* data, std::size_t size);

}  // namespace vk208::fuzz
