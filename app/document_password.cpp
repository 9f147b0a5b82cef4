/*
 * Carries a document password from the IPP request to the job. takeRequestPassword moves it into
 * thread-local storage for the length of the request, and keepPasswordFor files a copy under the
 * printer and job ids in a map behind a mutex. passwordFor can then read it from any thread until
 * forgetPassword erases it.
 */
#include "app/document_password.h"

#include <cups/ipp.h>

#include <cstring>
#include <map>
#include <utility>
#include <mutex>
#include <string.h>

namespace vk208::app {
namespace {

thread_local std::optional<Secret> tPassword;
thread_local bool tTooLong = false;

std::mutex gMutex;
// By printer and job id: each printer numbers its own jobs.
std::map<std::pair<int, int>, Secret> gPasswords;
std::pair<int, int> jobKey(pappl_job_t* job) {
  return {papplPrinterGetID(papplJobGetPrinter(job)), papplJobGetID(job)};
}

}  // namespace

Secret& Secret::operator=(const Secret& other) {
  if (this != &other) {
    // Wiped first, since the assignment may free the old buffer or overwrite only part of it;
    // explicit_bzero is a wipe the optimizer may not drop.
    explicit_bzero(text_.data(), text_.size());
    text_ = other.text_;
  }
  return *this;
}

Secret::~Secret() { explicit_bzero(text_.data(), text_.size()); }

void takeRequestPassword(ipp_t* request) {
  dropRequestPassword();
  ipp_attribute_t* attr = ippFindAttribute(request, "document-password", IPP_TAG_ZERO);
  if (!attr) return;
  int length = 0;
  const void* bytes = ippGetOctetString(attr, 0, &length);
  if (ippGetValueTag(attr) == IPP_TAG_STRING && bytes && length >= 0 && length <= kMaxDocumentPassword) {
    tPassword.emplace(std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(length)));
  } else {
    // Any value not taken lands here: one of another type as well as one over 1023 bytes.
    tTooLong = true;
  }
  // libcups keeps an octetString's bytes in the attribute: wipe them before
  // the attribute goes.
  if (bytes && length > 0) explicit_bzero(const_cast<void*>(bytes), static_cast<std::size_t>(length));
  ippDeleteAttribute(request, attr);
}

void dropRequestPassword() {
  tPassword.reset();
  tTooLong = false;
}

bool requestPasswordTooLong() { return tTooLong; }

std::optional<Secret> requestPassword() { return tPassword; }

void keepPasswordFor(pappl_job_t* job, const Secret& password) {
  std::lock_guard lock{gMutex};
  gPasswords[jobKey(job)] = password;
}

std::optional<Secret> passwordFor(pappl_job_t* job) {
  std::lock_guard lock{gMutex};
  const auto found = gPasswords.find(jobKey(job));
  if (found == gPasswords.end()) return std::nullopt;
  // A copy, so the caller can go on using it after the lock is released.
  return found->second;
}

void forgetPassword(pappl_job_t* job) {
  std::lock_guard lock{gMutex};
  gPasswords.erase(jobKey(job));
}

}  // namespace vk208::app
