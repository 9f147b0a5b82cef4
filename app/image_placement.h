// Whether PAPPL 1.3.1's papplJobFilterImage can place an image on the page.
// It works out the size in dots the image prints at from the page, its
// margins, print-scaling, the orientation and the image's resolution, in
// int, and then divides by it: an image that would print less than a dot
// wide or high (16384x1 fitted to a page) ends the whole app with SIGFPE,
// and one that would print hundreds of feet wide (16384x16384 at 10 pixels
// per inch with print-scaling none) overflows its offsets and reads far
// outside the image (SIGSEGV). The same arithmetic in 64 bits, run first.
#pragma once

#include <pappl/pappl.h>

#include <cstdint>
#include <string>

namespace vk208::app {

// Empty when papplJobFilterImage may be given the image with these options,
// else why not (a phrase to follow "The image is WxH pixels: ").
std::string imageProblem(const pappl_pr_options_t& options, std::int64_t width, std::int64_t height,
                         std::int64_t ppi);

}  // namespace vk208::app
