// The app's own file: device. A printer on a file: device writes its jobs
// into a file of the directory the owner names (server option
// file-device-directory), directly inside it and nowhere else: PAPPL 1.3's
// file device opened whatever path followed "file://" (a host name
// included, relative to the working directory), truncating any file the
// server could write, for any local user who added a printer. Each job's
// stream replaces the file's content; a link in its place is not followed.
#pragma once

#include <string>

namespace vk208::app {

// Set once before the server runs; empty (the default): no file: device.
// A directory that is not there yet (a disk not mounted yet) is looked for
// again by each check and each job, until found.
void setFileDeviceDirectory(const std::string& directory);

// Why a file: URI is refused, or empty when it names a file directly
// inside the directory: file:///DIR/NAME or file://localhost/DIR/NAME,
// percent-encoding decoded.
std::string fileDeviceProblem(const char* uri);

// Registers the file: scheme, before PAPPL adds its own (then its network
// and USB schemes).
void addDeviceSchemes();

}  // namespace vk208::app
