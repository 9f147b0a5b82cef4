// Whether a JPEG file is whole. PAPPL's decoder takes a JPEG that ends
// early as a warning and prints the missing part as grey, so a cut file
// would print as a success; the driver asks this before it starts the job.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace vk208::app {

// True when the markers run from SOI through every scan to EOI. Data after
// EOI (camera trailers) is allowed.
bool jpegComplete(std::span<const unsigned char> data);

// jpegComplete of a file's contents; false when it cannot be read.
bool jpegFileComplete(const std::string& path);

}  // namespace vk208::app
