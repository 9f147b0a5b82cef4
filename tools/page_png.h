// Writes a rendered printer page (command/stream_render.h) as a 1-bit gray
// PNG at the printer's 300 dpi: black where a dot prints, white elsewhere.
#pragma once

#include <string>

#include "command/stream_render.h"

namespace vk208 {

// 0 when the file was written; -1 with a reason in *error otherwise.
int writePagePng(const RenderedPage& page, const std::string& path, std::string* error);

}  // namespace vk208
