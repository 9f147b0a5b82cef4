// Allocation that reports failure as a value. The filter turns an exhausted
// heap into the job status 48 instead of a crash, so every buffer whose size
// comes from the input goes through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace vk208 {

template <typename T, typename... Args>
std::unique_ptr<T> tryMakeUnique(Args&&... args) {
  try {
    return std::make_unique<T>(std::forward<Args>(args)...);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// A zero-filled byte buffer, or null when the heap is exhausted.
inline std::unique_ptr<uint8_t[]> tryMakeBuffer(std::size_t size) {
  try {
    return std::make_unique<uint8_t[]>(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace vk208
