// Whether a PNG file decodes from its signature to its last row. PAPPL 1.3's
// own PNG reader returns from libpng's error handler, which libpng does not
// allow: a file that is not a PNG, or is cut short, then hangs the printer
// in a loop that floods the log. The app reads the file first, with an
// error handler that does end the read, and one row in memory at a time.
#pragma once

#include <string>

namespace vk208::app {

// Empty when the file decodes whole, else what is wrong with it.
std::string pngProblem(const char* filename);

}  // namespace vk208::app
