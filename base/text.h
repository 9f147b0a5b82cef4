// Text assembled from pieces, for file names and readable command lists.
// GCC 12 at -O3 reports a false -Wrestrict for "literal" + std::string, so
// such names are joined here instead of with operator+.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vk208 {

inline std::string joined(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string text;
  text.reserve(size);
  for (std::string_view part : parts) text.append(part);
  return text;
}

}  // namespace vk208
