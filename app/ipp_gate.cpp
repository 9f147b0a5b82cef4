#include "app/ipp_gate.h"

#include "app/document_password.h"
#include "app/job_access.h"
#include "app/job_options.h"
#include "app/page_plan.h"
#include "app/pappl_binding.h"
#include "app/request_text.h"
#include "base/cups_handles.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace vk208::app {
namespace {

thread_local pappl_client_t* tClient = nullptr;
// The response libcups made last on this thread, and for which request:
// PAPPL makes the client's response just before it dispatches.
thread_local ipp_t* tRequest = nullptr;
thread_local ipp_t* tResponse = nullptr;

// A page-ranges value of several ranges, kept out of the request while
// PAPPL checks it (PAPPL 1.3.1 takes one range only) and put back when the
// job is made.
thread_local ipp_t* tPageRanges = nullptr;

using Dispatcher = void (*)(pappl_client_t*);

bool createsJob(ipp_t* request) {
  const ipp_op_t op = ippGetOperation(request);
  return op == IPP_OP_PRINT_JOB || op == IPP_OP_VALIDATE_JOB || op == IPP_OP_CREATE_JOB;
}

// The printer's own job attributes (vk208-*), which PAPPL 1.3.1 takes with
// any value: a value of the wrong syntax is refused; one the printer does
// not list is refused when the job asks for fidelity and otherwise ignored
// (the printer's default prints), and said so, as IPP has it. False when
// the request was answered with an error.
bool takeVendorAttributes(pappl_client_t* client, ipp_t* request) {
  pappl_printer_t* printer = papplClientGetPrinter(client);
  const auto named = [request](std::string_view vendor) {
    return ippFindAttribute(request, std::string{vendor}.c_str(), IPP_TAG_ZERO) != nullptr;
  };
  // Most jobs name none: the printer's attributes are copied only for one that does.
  if (!printer || std::none_of(kVendorAttributes.begin(), kVendorAttributes.end(), named)) return true;
  const IppHandle driver_attrs{papplPrinterGetDriverAttributes(printer)};
  ipp_t* driver = driver_attrs.get();
  const bool fidelity = ippGetBoolean(ippFindAttribute(request, "ipp-attribute-fidelity", IPP_TAG_BOOLEAN), 0);
  bool ok = true;
  for (std::string_view vendor : kVendorAttributes) {
    const std::string name{vendor};
    ipp_attribute_t* attr = ippFindAttribute(request, name.c_str(), IPP_TAG_ZERO);
    if (!attr || ippGetGroupTag(attr) != IPP_TAG_JOB) continue;
    ipp_attribute_t* supported = ippFindAttribute(driver, (name + "-supported").c_str(), IPP_TAG_ZERO);
    const ipp_tag_t want = ippGetValueTag(supported) == IPP_TAG_RANGE ? IPP_TAG_INTEGER : ippGetValueTag(supported);
    bool listed = false;
    if (ippGetCount(attr) != 1 || ippGetValueTag(attr) != want) {
      papplClientRespondIPPUnsupported(client, attr);
      ok = false;
      break;
    }
    switch (want) {
      case IPP_TAG_BOOLEAN: listed = true; break;
      case IPP_TAG_INTEGER: {
        int upper = 0;
        const int lower = ippGetRange(supported, 0, &upper);
        listed = ippGetInteger(attr, 0) >= lower && ippGetInteger(attr, 0) <= upper;
        break;
      }
      case IPP_TAG_KEYWORD: listed = ippContainsString(supported, ippGetString(attr, 0, nullptr)); break;
      default: break;
    }
    if (listed) continue;
    if (fidelity) {
      papplClientRespondIPPUnsupported(client, attr);
      ok = false;
      break;
    }
    papplClientRespondIPP(client, IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED, "Ignoring unsupported %s value.", name.c_str());
    ipp_attribute_t* copy = ippCopyAttribute(papplClientGetResponse(client), attr, 0);
    ippSetGroupTag(papplClientGetResponse(client), &copy, IPP_TAG_UNSUPPORTED_GROUP);
    ippDeleteAttribute(request, attr);
  }
  return ok;
}

// False when the request was answered with an error.
bool takePlan(pappl_client_t* client, ipp_t* request) {
  const PlanProblem problem = planProblem(request);
  if (problem.status != IPP_STATUS_OK) {
    papplClientRespondIPP(client, problem.status, "%s", problem.text.c_str());
    if (problem.status == IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES) {
      ipp_attribute_t* copy = ippCopyAttribute(papplClientGetResponse(client), problem.attribute, 0);
      ippSetGroupTag(papplClientGetResponse(client), &copy, IPP_TAG_UNSUPPORTED_GROUP);
    }
    return false;
  }
  ipp_attribute_t* ranges = ippFindAttribute(request, "page-ranges", IPP_TAG_RANGE);
  if (ranges && ippGetCount(ranges) > 1) {
    tPageRanges = ippNew();
    ippCopyAttribute(tPageRanges, ranges, 0);
    ippDeleteAttribute(request, ranges);
  }
  return true;
}

void dispatch(Dispatcher real, pappl_client_t* client, IppTarget target) {
  ipp_t* request = papplClientGetRequest(client);
  ipp_t* response = tRequest == request ? tResponse : nullptr;
  tClient = client;
  if (std::string why = requestTextProblem(request); !why.empty()) {
    papplClientRespondIPP(client, IPP_STATUS_ERROR_BAD_REQUEST, "%s", why.c_str());
  } else if (why = accessProblem(client, target); !why.empty()) {
    papplClientRespondIPP(client, IPP_STATUS_ERROR_FORBIDDEN, "%s", why.c_str());
  } else if (requestPasswordTooLong()) {
    papplClientRespondIPP(client, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES,
                          "The document-password is longer than %d bytes, the most this printer takes.",
                          kMaxDocumentPassword);
  } else if (target != IppTarget::Printer || !createsJob(request) ||
             (takeVendorAttributes(client, request) && takePlan(client, request))) {
    real(client);
    if (response) hideFromClient(client, target, response);
  }
  ippDelete(tPageRanges);
  tPageRanges = nullptr;
  tClient = nullptr;
}

}  // namespace

pappl_client_t* currentIppClient() { return tClient; }

void restorePageRanges(ipp_t* attrs) {
  if (!tPageRanges || !attrs) return;
  ippCopyAttribute(attrs, ippFirstAttribute(tPageRanges), 0);
}

}  // namespace vk208::app

using vk208::app::IppTarget;

extern "C" {

// PAPPL makes each client's response with this just before it dispatches:
// the response of the request a dispatcher is handed (libpappl's calls only).
ipp_t* ippNewResponse(ipp_t* request) {
  static const auto real = vk208::app::next<decltype(&ippNewResponse)>("ippNewResponse");
  ipp_t* response = real(request);
  if (vk208::app::inPappl(__builtin_return_address(0))) {
    vk208::app::tRequest = request;
    vk208::app::tResponse = response;
  }
  return response;
}

void _papplSystemProcessIPP(pappl_client_t* client) {
  static const auto real = vk208::app::next<vk208::app::Dispatcher>("_papplSystemProcessIPP");
  vk208::app::dispatch(real, client, IppTarget::System);
}

void _papplPrinterProcessIPP(pappl_client_t* client) {
  static const auto real = vk208::app::next<vk208::app::Dispatcher>("_papplPrinterProcessIPP");
  vk208::app::dispatch(real, client, IppTarget::Printer);
}

void _papplJobProcessIPP(pappl_client_t* client) {
  static const auto real = vk208::app::next<vk208::app::Dispatcher>("_papplJobProcessIPP");
  vk208::app::dispatch(real, client, IppTarget::Job);
}

}  // extern "C"
