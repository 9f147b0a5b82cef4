/*
 * Carries a job's count of begun tries from one run of the app to the next. The JobTry constructor
 * writes the raised count before printing starts and the destructor removes it, so the file
 * outlives a try only when the app ends without running the destructor. A job without a document
 * filename gets an empty path, which turns counting off and leaves the job allowed. A count file
 * that cannot be opened or read gives 0, which also allows the job.
 */
#include "app/job_tries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace vk208::app {
namespace {

constexpr std::string_view kSuffix = ".tries";

std::string triesPath(pappl_job_t* job) {
  const char* document = papplJobGetFilename(job);
  return document && *document ? std::string{document} + std::string{kSuffix} : std::string{};
}

int readTries(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[16] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  return n > 0 ? std::atoi(text) : 0;
}

void writeTries(const std::string& path, int tries) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%d\n", tries);
  // A count that could not be written costs the job no try.
  if (::write(fd, text, static_cast<std::size_t>(n)) != n) ::unlink(path.c_str());
  ::close(fd);
}

}  // namespace

JobTry::JobTry(pappl_job_t* job) : path_{triesPath(job)} {
  if (path_.empty()) return;
  const int tries = readTries(path_);
  // Starting with no file, three tries that end with the app leave 1, 2 and then 3; the fourth
  // reads 3 and is refused.
  if (tries < kMaxJobTries) {
    writeTries(path_, tries + 1);
    return;
  }
  allowed_ = false;
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR,
              "The app stopped while printing this job each of the %d times it began: not printing it again.", tries);
  papplJobSetMessage(job, "This job stopped the printer application each of the %d times it was printed.", tries);
  papplJobSetReasons(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, PAPPL_JREASON_NONE);
}

JobTry::~JobTry() {
  // This also runs for a refused job, so its count starts from 0 if it is ever printed again.
  if (!path_.empty()) ::unlink(path_.c_str());
}

int unfinishedTries(pappl_job_t* job) {
  const std::string path = triesPath(job);
  return path.empty() ? 0 : readTries(path);
}

void forgetStaleTries(const std::string& spool_directory) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir{::opendir(spool_directory.c_str()), ::closedir};
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) continue;
    const std::string path = spool_directory + "/" + std::string{name};
    const std::string document = path.substr(0, path.size() - kSuffix.size());
    struct stat info;
    // A count whose document still exists stays, since the job's next try needs it.
    if (::stat(document.c_str(), &info) != 0) ::unlink(path.c_str());
  }
}

}  // namespace vk208::app
