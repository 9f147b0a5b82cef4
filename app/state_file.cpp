#include "app/state_file.h"

#include "app/pappl_binding.h"
#include "app/pappl_private.h"
#include "app/state_text.h"
#include "base/fd.h"
#include "base/io.h"

#include <cups/file.h>
#include <cups/ipp.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vk208::app {
namespace {

// One save at a time: PAPPL's main loop saves, and so does the app's stop
// with jobs active (app/system.cpp), from another thread.
std::mutex gSaving;
std::atomic<bool> gLoading{false};

// PAPPL asks for a save after each change (each new job) and holds its
// locks while it writes the state out, for a time that grows with the jobs
// it lists; a new job waits for them. After a save, the next one waits a
// few times as long as it took (at most kSaveInterval): a small state is
// saved at once, so a job just taken is on disk before a crash can lose it,
// and a large one leaves most of the time to new jobs. One asked for sooner
// is left for later by marking the state changed again, so that PAPPL asks
// again (and at its end, when it saves whatever is left). PAPPL counts a
// change saved once it called the callback, so a failed save is marked the
// same way, and tried again a while later.
constexpr int kSaveSpacing = 4;
constexpr auto kSaveInterval = std::chrono::milliseconds(500);
constexpr auto kRetryInterval = std::chrono::seconds(10);
std::chrono::steady_clock::time_point gNextSave;  // under gSaving
bool gFinal = false;  // under gSaving: the process ends with the last save

// Each job attribute file this process wrote, by path, with its content:
// a save writes only the ones whose content changed. Under gSaving.
std::unordered_map<std::string, std::string> gAttributeFiles;

// A save in progress on this thread: PAPPL writes the state into a memory
// file (stateFileOpen) and the job attribute files through the stand-ins
// below.
struct Capture {
  std::string path;
  int memory = -1;
  cups_file_t* file = nullptr;
  std::size_t controls = 0;
  int attribute_fd = -1;
  std::string attribute_path;
  std::vector<std::pair<std::string, std::string>> attribute_writes;
  std::set<std::string> attribute_paths;
};
thread_local Capture* tCapture = nullptr;

bool captured(cups_file_t* fp) { return tCapture && fp && fp == tCapture->file; }

std::string readAll(int fd) {
  std::string text;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

bool writeAll(int fd, std::string_view bytes) { return writeFully(fd, bytes.data(), bytes.size()) >= 0; }

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// The content of temp, a new file, closed; on the disk too if `sync`.
// Empty, or why not.
std::string writeTemp(const std::string& temp, std::string_view bytes, mode_t mode, bool sync) {
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return systemError("cannot create " + temp);
  std::string why;
  if (::fchmod(fd, mode) != 0) {
    why = systemError("cannot set the permissions of " + temp);
  } else if (!writeAll(fd, bytes)) {
    why = systemError("cannot write " + temp);
  } else if (sync && ::fsync(fd) != 0) {
    why = systemError("cannot write " + temp + " to the disk");
  }
  // Some file systems report a failed write only here.
  if (::close(fd) != 0 && why.empty()) why = systemError("cannot write " + temp);
  if (!why.empty()) ::unlink(temp.c_str());
  return why;
}

std::string syncFile(const std::string& file) {
  const Fd fd{::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (!fd || ::fsync(fd.get()) != 0) return systemError("cannot write " + file + " to the disk");
  return {};
}

std::string renamed(const std::string& temp, const std::string& path) {
  if (::rename(temp.c_str(), path.c_str()) == 0) return {};
  std::string why = systemError("cannot rename " + temp);
  ::unlink(temp.c_str());
  return why;
}

// The file's new content, whole and on the disk, put in place of the old
// by a rename: the old one stays whole if anything fails. Empty, or why not.
std::string replaceFile(const std::string& path, std::string_view bytes, mode_t mode) {
  const std::string temp = path + ".tmp";
  std::string why = writeTemp(temp, bytes, mode, true);
  return why.empty() ? renamed(temp, path) : why;
}

// The same for many files: all written before the first is synced, so
// that one journal commit takes them all.
std::string replaceFiles(const std::vector<std::pair<std::string, std::string>>& files, mode_t mode) {
  std::string why;
  std::size_t written = 0;  // temporary files in place
  while (written < files.size()) {
    why = writeTemp(files[written].first + ".tmp", files[written].second, mode, false);
    if (!why.empty()) break;
    ++written;
  }
  for (std::size_t i = 0; i < written && why.empty(); ++i) why = syncFile(files[i].first + ".tmp");
  for (std::size_t i = 0; i < written && why.empty(); ++i) why = renamed(files[i].first + ".tmp", files[i].first);
  if (!why.empty()) {
    for (std::size_t i = 0; i < written; ++i) ::unlink((files[i].first + ".tmp").c_str());
  }
  return why;
}

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A rename is on the disk once its directory is.
void syncDirectory(const std::string& directory) {
  const Fd fd{::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (fd) ::fsync(fd.get());
}

ssize_t appendBytes(void* context, ipp_uchar_t* buffer, size_t bytes) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(buffer), bytes);
  return static_cast<ssize_t>(bytes);
}

}  // namespace

bool loadingState() { return gLoading; }

cups_file_t* stateFileOpen(const char* filename, const char* mode) {
  Capture* capture = tCapture;
  if (!capture || capture->file || !filename || !mode || *mode != 'w' || capture->path != filename) return nullptr;
  const int fd = ::dup(capture->memory);
  if (fd < 0) return nullptr;
  capture->file = cupsFileOpenFd(fd, "w");
  if (!capture->file) ::close(fd);
  return capture->file;
}

namespace {

// Under gSaving.
bool save(pappl_system_t* system, const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  const Fd memory{::memfd_create("vk208-state", MFD_CLOEXEC)};
  if (!memory) {
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "Could not save the state to '%s' (%s): the previous state is kept.",
             path.c_str(), std::strerror(errno));
    return false;
  }
  Capture capture;
  capture.path = path;
  capture.memory = memory.get();
  tCapture = &capture;
  const bool written = papplSystemSaveState(system, path.c_str());
  tCapture = nullptr;
  const auto captured = std::chrono::steady_clock::now();
  if (!written) {
    papplLog(system, PAPPL_LOGLEVEL_ERROR,
             "Could not save the state to '%s': PAPPL could not write it out; the previous state is kept.",
             path.c_str());
    return false;
  }
  const StateText state = fitStateLines(readAll(memory.get()));
  if (capture.controls > 0) {
    papplLog(system, PAPPL_LOGLEVEL_WARN,
             "Values to save held %lu control character(s): saved with spaces in their place.",
             static_cast<unsigned long>(capture.controls));
  }
  for (const std::string& note : state.notes) papplLog(system, PAPPL_LOGLEVEL_ERROR, "%s", note.c_str());

  // The job attribute files first: the state names their jobs.
  if (const std::string why = replaceFiles(capture.attribute_writes, 0600); !why.empty()) {
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "Could not save the state to '%s' (%s): the previous state is kept.",
             path.c_str(), why.c_str());
    return false;
  }
  for (auto& [file, bytes] : capture.attribute_writes) gAttributeFiles[file] = std::move(bytes);
  std::erase_if(gAttributeFiles, [&](const auto& entry) { return !capture.attribute_paths.contains(entry.first); });
  if (!capture.attribute_writes.empty()) syncDirectory(directoryOf(capture.attribute_writes.front().first));

  mode_t mode = 0600;
  if (struct stat old{}; ::stat(path.c_str(), &old) == 0) mode = old.st_mode & 07777;
  if (const std::string why = replaceFile(path, state.text, mode); !why.empty()) {
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "Could not save the state to '%s' (%s): the previous state is kept.",
             path.c_str(), why.c_str());
    return false;
  }
  syncDirectory(directoryOf(path));
  using Ms = std::chrono::duration<double, std::milli>;
  papplLog(system, PAPPL_LOGLEVEL_DEBUG,
           "Saved the state to '%s': %lu bytes, %lu job attribute file(s), %.1f ms (%.1f ms in PAPPL).", path.c_str(),
           static_cast<unsigned long>(state.text.size()), static_cast<unsigned long>(capture.attribute_writes.size()),
           Ms(std::chrono::steady_clock::now() - start).count(), Ms(captured - start).count());
  return true;
}

}  // namespace

bool saveState(pappl_system_t* system, void* data) {
  const std::string path = static_cast<const char*>(data);
  std::lock_guard lock{gSaving};
  if (gFinal) return true;
  const bool running = papplSystemIsRunning(system);
  if (running && std::chrono::steady_clock::now() < gNextSave) {
    _papplSystemConfigChanged(system);
    return true;
  }
  const auto start = std::chrono::steady_clock::now();
  const bool saved = save(system, path);
  const auto end = std::chrono::steady_clock::now();
  const auto spacing = std::min<std::chrono::steady_clock::duration>((end - start) * kSaveSpacing, kSaveInterval);
  gNextSave = end + (saved ? spacing : std::chrono::steady_clock::duration{kRetryInterval});
  if (!saved && running) _papplSystemConfigChanged(system);
  return saved;
}

bool saveFinalState(pappl_system_t* system, const std::string& path) {
  std::lock_guard lock{gSaving};
  gFinal = true;
  return save(system, path);
}

namespace {

// A job file of the spool, p{printer:05}j{job:09}-NAME.EXT: its printer and
// job, or false.
bool jobFileOf(std::string_view name, int* printer, int* job) {
  auto digits = [&](std::size_t from, std::size_t count, int* value) {
    *value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      if (name[i] < '0' || name[i] > '9') return false;
      *value = *value * 10 + (name[i] - '0');
    }
    return true;
  };
  return name.size() > 17 && name[0] == 'p' && name[6] == 'j' && name[16] == '-' && digits(1, 5, printer) &&
         digits(7, 9, job);
}

// A server killed after it took a job and before it saved the state left
// the job's files in the spool for good: the state knows no such job, and
// the next job of that number would be another. Those of jobs numbered
// from the printer's next job number on go; older ones (of a job line that
// was dropped, say) stay.
void removeUnsavedJobFiles(pappl_system_t* system, const std::string& spool) {
  struct Known {
    std::unordered_map<int, int> next_job;  // by printer id
    std::set<std::pair<int, int>> jobs;     // printer id, job id
    int printer = 0;
  } known;
  papplSystemIteratePrinters(
      system,
      [](pappl_printer_t* printer, void* data) {
        auto* k = static_cast<Known*>(data);
        k->printer = papplPrinterGetID(printer);
        k->next_job[k->printer] = papplPrinterGetNextJobID(printer);
        papplPrinterIterateAllJobs(
            printer,
            [](pappl_job_t* job, void* d) {
              auto* kk = static_cast<Known*>(d);
              kk->jobs.emplace(kk->printer, papplJobGetID(job));
            },
            k, 1, 0);
      },
      &known);
  DIR* dir = ::opendir(spool.c_str());
  if (!dir) return;
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    int printer = 0;
    int job = 0;
    if (!jobFileOf(entry->d_name, &printer, &job)) continue;
    const auto next = known.next_job.find(printer);
    // A job attribute file a save was writing when the server was killed goes too.
    const bool unsaved = next != known.next_job.end() && job >= next->second && !known.jobs.contains({printer, job});
    if (!unsaved && !std::string_view{entry->d_name}.ends_with(".tmp")) continue;
    if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  if (removed > 0) {
    papplLog(system, PAPPL_LOGLEVEL_INFO,
             "Removed %d spool file(s) of jobs taken after the last save: the server ended before it saved them.",
             removed);
  }
}

}  // namespace

bool loadState(pappl_system_t* system, const std::string& path, const std::string& spool) {
  const Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!file) {
    if (errno != ENOENT) {
      papplLog(system, PAPPL_LOGLEVEL_ERROR, "Could not read the state file '%s': %s.", path.c_str(),
               std::strerror(errno));
    }
    return false;
  }
  const std::string text = readAll(file.get());
  ::unlink((path + ".tmp").c_str());  // what a save cut short left behind
  papplLog(system, PAPPL_LOGLEVEL_INFO, "Loading the state from '%s'.", path.c_str());
  const StateText clean = cleanState(text);
  for (const std::string& note : clean.notes) papplLog(system, PAPPL_LOGLEVEL_ERROR, "%s", note.c_str());
  if (clean.damaged) {
    const std::string copy = path + ".damaged";
    if (const std::string why = replaceFile(copy, text, 0600); why.empty()) {
      papplLog(system, PAPPL_LOGLEVEL_WARN, "The damaged state file is kept as it was in '%s'.", copy.c_str());
    } else {
      papplLog(system, PAPPL_LOGLEVEL_ERROR, "Could not keep a copy of the damaged state file (%s).", why.c_str());
    }
  }
  const Fd memory{::memfd_create("vk208-state", MFD_CLOEXEC)};
  if (!memory || !writeAll(memory.get(), clean.text)) {
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "Could not load the state file '%s': %s.", path.c_str(),
             std::strerror(errno));
    return false;
  }
  const std::string source = "/proc/self/fd/" + std::to_string(memory.get());
  gLoading = true;
  const bool loaded = papplSystemLoadState(system, source.c_str());
  gLoading = false;
  // A damaged file's copy may name jobs that its cleaned state lost.
  if (!clean.damaged) removeUnsavedJobFiles(system, spool);
  return loaded;
}

}  // namespace vk208::app

using vk208::app::captured;
using vk208::app::gAttributeFiles;
using vk208::app::next;
using vk208::app::tCapture;

extern "C" {

// PAPPL 1.3.1's saver writes values as they are: a control character in one
// (a job name, a location) started a line of its own, which the loader read
// as an entry. While the app saves, they are written as spaces.
ssize_t cupsFilePutConf(cups_file_t* fp, const char* directive, const char* value) {
  static const auto real = next<decltype(&cupsFilePutConf)>("cupsFilePutConf");
  if (!value || !captured(fp)) return real(fp, directive, value);
  std::string clean{value};
  tCapture->controls += vk208::app::replaceControls(clean);
  return real(fp, directive, clean.c_str());
}

ssize_t cupsFileWrite(cups_file_t* fp, const char* buffer, size_t bytes) {
  static const auto real = next<decltype(&cupsFileWrite)>("cupsFileWrite");
  if (!buffer || !captured(fp)) return real(fp, buffer, bytes);
  std::string clean{buffer, bytes};
  tCapture->controls += vk208::app::replaceControls(clean);
  return real(fp, clean.data(), clean.size());
}

// PAPPL 1.3.1's saver rewrites the attribute file of every active job on
// every save: with many jobs held, each new job cost a file write per held
// job. While the app saves, the file is named and a stand-in descriptor
// returned; the content PAPPL writes there (ippWriteFile below) reaches the
// file only when it changed.
int papplJobOpenFile(pappl_job_t* job, char* fname, size_t fnamesize, const char* directory, const char* ext,
                     const char* mode) {
  static const auto real = next<decltype(&papplJobOpenFile)>("papplJobOpenFile");
  vk208::app::Capture* capture = tCapture;
  if (!capture || !ext || !mode || std::strcmp(ext, "ipp") != 0) {
    return real(job, fname, fnamesize, directory, ext, mode);
  }
  if (!std::strcmp(mode, "x")) {
    const int result = real(job, fname, fnamesize, directory, ext, mode);
    if (fname && *fname) gAttributeFiles.erase(fname);
    return result;
  }
  if (std::strcmp(mode, "w") != 0) return real(job, fname, fnamesize, directory, ext, mode);
  real(job, fname, fnamesize, directory, ext, "");  // an unknown mode: the name alone
  if (!fname || !*fname) return -1;
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  capture->attribute_fd = fd;
  capture->attribute_path = fname;
  return fd;
}

// PAPPL 1.3.1's loader makes a job with its id, URIs and name, then reads
// the job's attribute file, which has them too, into the same attributes:
// each restart added another copy of each. While the state loads, what the
// job has already is kept and the file adds the rest.
ipp_state_t ippReadFile(int fd, ipp_t* ipp) {
  static const auto real = next<decltype(&ippReadFile)>("ippReadFile");
  if (!vk208::app::gLoading || !ipp) return real(fd, ipp);
  ipp_t* file = ippNew();
  const ipp_state_t state = real(fd, file);
  for (ipp_attribute_t* attr = ippFirstAttribute(file); attr; attr = ippNextAttribute(file)) {
    const char* name = ippGetName(attr);
    if (name && !ippFindAttribute(ipp, name, IPP_TAG_ZERO)) ippCopyAttribute(ipp, attr, 0);
  }
  ippDelete(file);
  return state;
}

ipp_state_t ippWriteFile(int fd, ipp_t* ipp) {
  static const auto real = next<decltype(&ippWriteFile)>("ippWriteFile");
  vk208::app::Capture* capture = tCapture;
  if (!capture || fd < 0 || fd != capture->attribute_fd) return real(fd, ipp);
  capture->attribute_fd = -1;
  std::string bytes;
  ippSetState(ipp, IPP_STATE_IDLE);
  const ipp_state_t state = ippWriteIO(&bytes, vk208::app::appendBytes, 1, nullptr, ipp);
  std::string& path = capture->attribute_path;
  capture->attribute_paths.insert(path);
  if (state == IPP_STATE_DATA) {
    const auto known = gAttributeFiles.find(path);
    if (known == gAttributeFiles.end() || known->second != bytes) {
      capture->attribute_writes.emplace_back(std::move(path), std::move(bytes));
    }
  }
  return state;
}

}  // extern "C"
