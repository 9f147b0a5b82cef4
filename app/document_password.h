// The document-password of a job's PDF: taken out of each request before
// PAPPL 1.3.1 handles it (PAPPL logs every request attribute at the debug
// level), kept in this process's memory only, for the job it came with,
// and wiped once the job has no more use for it. It never reaches a log,
// the state file, a spool file or a child's argument list.
#pragma once

#include <pappl/pappl.h>

#include <optional>
#include <string>

namespace vk208::app {

// The longest document-password taken (document-password-supported), the
// longest an IPP octetString value may be.
inline constexpr int kMaxDocumentPassword = 1023;

// A password's bytes, wiped when it goes.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string text) : text_(std::move(text)) {}
  Secret(const Secret&) = default;
  Secret& operator=(const Secret& other);
  ~Secret();
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// On this thread, until dropRequestPassword: the request's
// document-password, removed from the request.
void takeRequestPassword(ipp_t* request);
void dropRequestPassword();
// The request's password was longer than kMaxDocumentPassword (and is not
// kept).
bool requestPasswordTooLong();
// The request's password, if it had one.
std::optional<Secret> requestPassword();

// The password of a job's document, bound by keepPasswordFor while its
// request is handled; forgotten when the job ends.
void keepPasswordFor(pappl_job_t* job, const Secret& password);
std::optional<Secret> passwordFor(pappl_job_t* job);
void forgetPassword(pappl_job_t* job);

}  // namespace vk208::app
