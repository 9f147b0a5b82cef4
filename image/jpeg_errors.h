// libjpeg reports errors by calling an exit hook and prints its warnings on
// standard error. The writer and reader of page images both turn an error
// into a longjmp back to their setjmp and keep the library silent, since the
// filter writes nothing but its usage line to standard error.
#pragma once

#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>

#include <csetjmp>

namespace vk208 {

struct JpegErrorManager {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] inline void jpegErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

inline void jpegSilence(j_common_ptr) {}

}  // namespace vk208
