/*
 * Gives PAPPL an output device that writes into one file of the owner's directory. A URI is first
 * reduced to a bare file name by nameIn, which the advance check and the open both go through, so
 * they refuse alike. The open descriptor then travels as the device's data from open through the
 * writes to close. The directory strings are shared by all devices and must be set before a URI is
 * checked, or it is refused.
 */
#include "app/file_device.h"

#include "app/pappl_private.h"
#include "base/fd.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <pappl/pappl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <strings.h>

namespace vk208::app {
namespace {

// The directory may be missing when the server starts (not yet mounted):
// it is resolved when first found.
std::mutex gDirectoryMutex;
std::string gDirectory;  // resolved (realpath), no trailing slash; empty: not yet
std::string gNamed;      // as the owner wrote it, no trailing slash; empty: none

// The resolved directory, or empty while it is not there.
std::string resolved() {
  // The first success is kept, so links in the owner's path are not resolved again; a failed
  // realpath leaves gDirectory empty and the next call retries.
  std::lock_guard lock{gDirectoryMutex};
  if (gDirectory.empty() && !gNamed.empty()) {
    char real[PATH_MAX];
    if (::realpath(gNamed.c_str(), real)) gDirectory = real;
  }
  return gDirectory;
}

// The file name inside the directory that a URI names, or why not.
std::string nameIn(const char* uri, std::string* name) {
  if (gNamed.empty()) return "file: devices are off (no file-device-directory is set)";
  const std::string directory = resolved();
  if (directory.empty()) return "the file-device-directory " + gNamed + " is not there";
  char scheme[32], user[256], host[256], resource[1024];
  int port = 0;
  // Decoding comes before the checks below, so a %2F in the name is already a slash when they look
  // for one.
  if (!uri || httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof scheme, user, sizeof user, host, sizeof host,
                              &port, resource, sizeof resource) < HTTP_URI_STATUS_OK ||
      std::strcmp(scheme, "file") != 0) {
    return "not a file: URI";
  }
  if (host[0] && strcasecmp(host, "localhost") != 0) return "a file: URI names this computer only";
  const std::string path = resource;
  std::size_t skip = 0;
  // Either spelling of the directory matches, as written or resolved. The slash test keeps
  // siblings out: with /srv/out, /srv/out/a.bin gives skip 9 and the name a.bin, while
  // /srv/output/a.bin has a p at index 8.
  for (const std::string* dir : {&directory, static_cast<const std::string*>(&gNamed)}) {
    if (path.size() > dir->size() && path.compare(0, dir->size(), *dir) == 0 && path[dir->size()] == '/') {
      skip = dir->size() + 1;
    }
  }
  if (skip == 0) return "file: devices write into " + gNamed + " only";
  *name = path.substr(skip);
  if (name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos) {
    return "a file: device is a file directly inside " + directory;
  }
  return {};
}

bool fileOpen(pappl_device_t* device, const char* uri, const char*) {
  std::string name;
  if (const std::string why = nameIn(uri, &name); !why.empty()) {
    papplDeviceError(device, "%s: %s.", uri ? uri : "", why.c_str());
    return false;
  }
  const std::string directory = resolved();
  const Fd dir{::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  // O_NOFOLLOW guards only the last path component, which is enough because nameIn lets no slash
  // into the name.
  auto file = std::make_unique<Fd>(
      dir ? ::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0640) : -1);
  if (!*file) {
    papplDeviceError(device, "Unable to open %s/%s: %s", directory.c_str(), name.c_str(), std::strerror(errno));
    return false;
  }
  // The device holds the descriptor from here until fileClose takes it back and deletes it.
  papplDeviceSetData(device, file.release());
  return true;
}

void fileClose(pappl_device_t* device) {
  std::unique_ptr<Fd> file{static_cast<Fd*>(papplDeviceGetData(device))};
  papplDeviceSetData(device, nullptr);
}

ssize_t fileRead(pappl_device_t*, void*, size_t) { return 0; }

ssize_t fileWrite(pappl_device_t* device, const void* buffer, size_t bytes) {
  const auto* file = static_cast<const Fd*>(papplDeviceGetData(device));
  const char* at = static_cast<const char*>(buffer);
  std::size_t left = bytes;
  // One write may take only part of the buffer, so the rest is sent until none is left; the caller
  // gets the full count or -1.
  while (left > 0) {
    const ssize_t n = ::write(file->get(), at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(bytes);
}

pappl_preason_t fileStatus(pappl_device_t*) { return PAPPL_PREASON_NONE; }

}  // namespace

void setFileDeviceDirectory(const std::string& directory) {
  std::lock_guard lock{gDirectoryMutex};
  gDirectory.clear();
  gNamed.clear();
  // A relative path leaves both strings empty, which turns file: devices off as an empty setting
  // does.
  if (directory.empty() || directory[0] != '/') return;
  gNamed = directory;
  while (gNamed.size() > 1 && gNamed.back() == '/') gNamed.pop_back();
}

std::string fileDeviceProblem(const char* uri) {
  std::string name;
  return nameIn(uri, &name);
}

void addDeviceSchemes() {
  papplDeviceAddScheme("file", PAPPL_DEVTYPE_FILE, nullptr, fileOpen, fileClose, fileRead, fileWrite, fileStatus,
                       nullptr);
  _papplDeviceAddNetworkSchemes();
  _papplDeviceAddUSBScheme();
}

}  // namespace vk208::app
