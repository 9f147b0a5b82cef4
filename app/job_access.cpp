#include "app/job_access.h"

#include "app/pappl_shims.h"

#include <strings.h>

#include <array>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// PAPPL 1.3.1 lets anyone act on any job when no PAM service is set: its
// check compares the job's user with a login's name (there is none), then
// falls back on its admin check, which without a PAM service passes every
// client, remote ones too. Enable-, Disable-Printer, Cancel-Current-Job and
// the subscriptions take only the printer's print-group check, which any
// client passes; Get-Jobs, Get-Job-Attributes and the events name every
// user's jobs to anyone. Here, as CUPS decides without authentication, a
// job or subscription is its requesting-user-name's, and what CUPS's
// default policy keeps private of other users' jobs is taken out; the
// owner (a local one, or a remote one logged in) may do and see anything.

namespace vk208::app {
namespace {

enum class Who { Anyone, JobsUser, SubscriptionsUser, Owner };

// What a request needs, by the object PAPPL's dispatcher gave it to: the
// operations that only read, print or subscribe are anyone's; a
// subscription's events, renewal and end are its user's; every other
// printer or system operation, even one PAPPL does not support, is the
// owner's, and every other job operation the job's user's.
Who whoMay(ipp_op_t op, IppTarget target) {
  switch (op) {
    case IPP_OP_GET_PRINTER_ATTRIBUTES:
    case IPP_OP_GET_PRINTER_SUPPORTED_VALUES:
    case IPP_OP_CUPS_GET_DEFAULT:
    case IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS:
    case IPP_OP_CREATE_JOB_SUBSCRIPTIONS:
    case IPP_OP_CREATE_SYSTEM_SUBSCRIPTIONS:
    case IPP_OP_GET_SUBSCRIPTION_ATTRIBUTES:
    case IPP_OP_GET_SUBSCRIPTIONS:
      return Who::Anyone;
    case IPP_OP_RENEW_SUBSCRIPTION:
    case IPP_OP_CANCEL_SUBSCRIPTION:
    case IPP_OP_GET_NOTIFICATIONS:
      return Who::SubscriptionsUser;
    default:
      break;
  }
  switch (target) {
    case IppTarget::System:
      switch (op) {
        case IPP_OP_GET_PRINTERS:
        case IPP_OP_CUPS_GET_PRINTERS:
        case IPP_OP_GET_SYSTEM_ATTRIBUTES:
          return Who::Anyone;
        default:
          return Who::Owner;
      }
    case IppTarget::Printer:
      switch (op) {
        case IPP_OP_PRINT_JOB:
        case IPP_OP_VALIDATE_JOB:
        case IPP_OP_CREATE_JOB:
        case IPP_OP_GET_JOBS:
        // This printer's identify only writes a line to its log, which
        // only the owner reads.
        case IPP_OP_IDENTIFY_PRINTER:
          return Who::Anyone;
        case IPP_OP_CANCEL_CURRENT_JOB:
          return Who::JobsUser;
        default:
          return Who::Owner;
      }
    case IppTarget::Job:
      return op == IPP_OP_GET_JOB_ATTRIBUTES ? Who::Anyone : Who::JobsUser;
  }
  return Who::Owner;
}

// Who the client says it is, as PAPPL names the jobs and subscriptions it
// makes: a login's user, else requesting-user-name, else `nameless` (PAPPL
// says "guest" for a job, "anonymous" for a subscription).
std::string clientUser(pappl_client_t* client, const char* nameless = "guest") {
  if (const char* login = papplClientGetUsername(client)) return login;
  ipp_attribute_t* name = ippFindAttribute(papplClientGetRequest(client), "requesting-user-name", IPP_TAG_NAME);
  const char* text = ippGetString(name, 0, nullptr);
  return text ? text : nameless;
}

bool sameUser(const char* owner, const std::string& user) { return owner && !strcasecmp(owner, user.c_str()); }

bool isUsersJob(pappl_job_t* job, const std::string& user) {
  return job && sameUser(papplJobGetUsername(job), user);
}

// The first subscription the request names that is not `user`'s (0: none;
// one that does not exist is PAPPL's to report).
int othersSubscription(pappl_client_t* client, const std::string& user) {
  ipp_t* request = papplClientGetRequest(client);
  ipp_attribute_t* ids = ippFindAttribute(request, "notify-subscription-id", IPP_TAG_INTEGER);
  if (!ids) ids = ippFindAttribute(request, "notify-subscription-ids", IPP_TAG_INTEGER);
  for (int i = 0; i < ippGetCount(ids); ++i) {
    const int id = ippGetInteger(ids, i);
    pappl_subscription_t* sub = papplSystemFindSubscription(papplClientGetSystem(client), id);
    if (sub && !sameUser(papplSubscriptionGetUsername(sub), user)) return id;
  }
  return 0;
}

// The job the printer is printing: PAPPL sets a job processing and makes it
// the printer's current one under the same lock.
pappl_job_t* currentJob(pappl_printer_t* printer) {
  pappl_job_t* found = nullptr;
  papplPrinterIterateActiveJobs(
      printer,
      [](pappl_job_t* job, void* data) {
        if (papplJobGetState(job) == IPP_JSTATE_PROCESSING) *static_cast<pappl_job_t**>(data) = job;
      },
      &found, 1, 0);
  return found;
}

// What this thread knows of the request it handles: whether its client is
// the owner (-1: not asked yet; the answer may cost a PAM login), and
// whether accessProblem put job-id into a Get-Jobs request (to tell its
// jobs apart in the response), so that it comes out again.
thread_local int tOwner = -1;
thread_local bool tAddedJobId = false;
// A local client's peer stays the same for the whole connection, and PAPPL
// runs each connection on a thread of its own: the answer for it (which
// costs a read of the kernel's TCP table on loopback) is kept.
thread_local pappl_client_t* tLocalClient = nullptr;
thread_local bool tLocalOwner = false;

bool isOwner(pappl_client_t* client) {
  if (isLocalClient(client)) {
    if (tLocalClient != client) {
      tLocalOwner = isLocalOwner(client);
      tLocalClient = client;
    }
    return tLocalOwner;
  }
  if (tOwner < 0) tOwner = mayAdminister(client) ? 1 : 0;
  return tOwner == 1;
}

// The owner passes; a remote client, when a PAM service is set, is asked
// to log in (or to use TLS) as PAPPL asks for its own administrative
// operations; everyone else gets `refusal`.
std::string ownerOr(pappl_client_t* client, std::string refusal) {
  if (isOwner(client)) return {};
  if (!isLocalClient(client)) {
    const http_status_t status = papplClientIsAuthorized(client);
    if (status == HTTP_STATUS_UNAUTHORIZED || status == HTTP_STATUS_UPGRADE_REQUIRED) {
      papplClientRespond(client, status, nullptr, nullptr, 0, 0);
    }
  }
  return refusal;
}

// What CUPS keeps private of other users' jobs by default, and where else
// their names show.
constexpr std::array<std::string_view, 7> kPrivateValues{
    "job-name",          "job-originating-user-name", "job-originating-user-uri", "job-originating-host-name",
    "document-name-supplied", "phone", "notify-text"};

bool isPrivate(const char* name) {
  for (std::string_view value : kPrivateValues) {
    if (name && value == name) return true;
  }
  return false;
}

// Whose a group of a Get-Jobs, Get-Job-Attributes or Get-Notifications
// response is: a job's, or (an event of the printer or system) nobody's.
struct GroupJob {
  bool about_job = false;
  pappl_job_t* job = nullptr;  // nullptr: gone, or not this printer's
};

GroupJob groupJob(pappl_client_t* client, std::span<ipp_attribute_t* const> group) {
  if (papplClientGetOperation(client) == IPP_OP_GET_JOB_ATTRIBUTES) return {true, papplClientGetJob(client)};
  // A job group without its job-id cannot be told apart: it is hidden.
  bool about_job = ippGetGroupTag(group.front()) == IPP_TAG_JOB;
  int id = 0;
  pappl_printer_t* printer = papplClientGetPrinter(client);
  for (ipp_attribute_t* attr : group) {
    const char* name = ippGetName(attr);
    if (!name) continue;
    if (!std::strcmp(name, "job-id") || !std::strcmp(name, "notify-job-id")) {
      about_job = true;
      id = ippGetInteger(attr, 0);
    } else if (!std::strcmp(name, "notify-printer-uri")) {
      char scheme[32], userpass[256], host[256], resource[256];
      int port = 0;
      if (httpSeparateURI(HTTP_URI_CODING_ALL, ippGetString(attr, 0, nullptr), scheme, sizeof scheme, userpass,
                          sizeof userpass, host, sizeof host, &port, resource, sizeof resource) >= HTTP_URI_STATUS_OK) {
        printer = papplSystemFindPrinter(papplClientGetSystem(client), resource, 0, nullptr);
      }
    }
  }
  return {about_job, id > 0 && printer ? papplPrinterFindJob(printer, id) : nullptr};
}

void askForJobId(ipp_t* request) {
  cups_array_t* requested = ippCreateRequestedArray(request);
  if (!requested) return;  // everything: job-id comes anyway
  const bool has = cupsArrayFind(requested, const_cast<char*>("job-id")) != nullptr;
  cupsArrayDelete(requested);
  ipp_attribute_t* names = ippFindAttribute(request, "requested-attributes", IPP_TAG_KEYWORD);
  if (has || !names) return;
  tAddedJobId = ippSetString(request, &names, ippGetCount(names), "job-id") != 0;
}

}  // namespace

std::string accessProblem(pappl_client_t* client, IppTarget target) {
  tOwner = -1;
  tAddedJobId = false;
  const ipp_op_t op = papplClientGetOperation(client);
  switch (whoMay(op, target)) {
    case Who::Anyone:
      if (op == IPP_OP_GET_JOBS) askForJobId(papplClientGetRequest(client));
      return {};
    case Who::Owner:
      return ownerOr(client, std::string{"Only the printer's administrator may use "} + ippOpString(op) + ".");
    case Who::SubscriptionsUser:
      if (const int id = othersSubscription(client, clientUser(client, "anonymous"))) {
        return ownerOr(client, "Subscription " + std::to_string(id) +
                                   " belongs to another user: only that user or the printer's administrator may use " +
                                   ippOpString(op) + " on it.");
      }
      return {};
    case Who::JobsUser:
      break;
  }
  if (target == IppTarget::Job) {
    pappl_job_t* job = papplClientGetJob(client);
    if (isUsersJob(job, clientUser(client))) return {};
    return ownerOr(client, "Job " + std::to_string(papplJobGetID(job)) +
                               " belongs to another user: only that user or the printer's administrator may use " +
                               ippOpString(op) + " on it.");
  }
  // Cancel-Current-Job. PAPPL looks the job up again: one that starts in
  // between (its predecessor just ended) goes unasked.
  pappl_printer_t* printer = papplClientGetPrinter(client);
  pappl_job_t* job = printer ? currentJob(printer) : nullptr;
  // No job printing: PAPPL says so.
  if (!job || isUsersJob(job, clientUser(client))) return {};
  return ownerOr(client,
                 "The job printing belongs to another user: only that user or the printer's administrator may "
                 "cancel it.");
}

void hideFromClient(pappl_client_t* client, IppTarget, ipp_t* response) {
  const ipp_op_t op = papplClientGetOperation(client);
  const bool added_job_id = std::exchange(tAddedJobId, false);
  if (op != IPP_OP_GET_JOBS && op != IPP_OP_GET_JOB_ATTRIBUTES && op != IPP_OP_GET_NOTIFICATIONS) return;
  const std::string user = clientUser(client);
  std::vector<ipp_attribute_t*> group;
  std::vector<ipp_attribute_t*> doomed;
  const auto endGroup = [&] {
    if (group.empty()) return;
    const GroupJob about = groupJob(client, group);
    const bool shown = !about.about_job || isUsersJob(about.job, user) || isOwner(client);
    for (ipp_attribute_t* attr : group) {
      const char* name = ippGetName(attr);
      if ((!shown && isPrivate(name)) || (added_job_id && name && !std::strcmp(name, "job-id"))) doomed.push_back(attr);
    }
    group.clear();
  };
  for (ipp_attribute_t* attr = ippFirstAttribute(response); attr; attr = ippNextAttribute(response)) {
    const ipp_tag_t tag = ippGetGroupTag(attr);
    if ((tag == IPP_TAG_JOB || tag == IPP_TAG_EVENT_NOTIFICATION) && ippGetName(attr)) {
      if (!group.empty() && ippGetGroupTag(group.front()) != tag) endGroup();
      group.push_back(attr);
    } else {
      endGroup();
    }
  }
  endGroup();
  for (ipp_attribute_t* attr : doomed) ippDeleteAttribute(response, attr);
  tOwner = -1;
}

}  // namespace vk208::app
