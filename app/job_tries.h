// How many times the app has begun printing a job without living to end
// it. A document that kills the app (a crash in PAPPL's code, a hang the
// administrator ends by restarting) would otherwise be printed again at
// every start, and the queue behind it never moves: PAPPL keeps such a job
// pending, or the app sets it pending again (app/system.cpp). The count is
// a small file next to the job's document in the spool directory, written
// as each try begins and removed as it ends.
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace vk208::app {

inline constexpr int kMaxJobTries = 3;

// A try of printing a job, for the length of a MIME filter or printfile
// callback. The job was tried kMaxJobTries times already, each time ending
// with the app, when allowed() is false: it is aborted with a reason then
// and must not be printed.
class JobTry {
 public:
  explicit JobTry(pappl_job_t* job);
  ~JobTry();
  JobTry(const JobTry&) = delete;
  JobTry& operator=(const JobTry&) = delete;
  bool allowed() const { return allowed_; }

 private:
  std::string path_;
  bool allowed_ = true;
};

// Tries that ended with the app, of a job that is still active (for the log).
int unfinishedTries(pappl_job_t* job);

// Removes the counts whose document is gone from the spool directory (a job
// canceled or deleted after the app died while printing it).
void forgetStaleTries(const std::string& spool_directory);

}  // namespace vk208::app
