#include "app/ipp_gate.h"

#include "app/job_access.h"
#include "app/pappl_binding.h"
#include "app/request_text.h"

#include <string>

namespace vk208::app {
namespace {

thread_local pappl_client_t* tClient = nullptr;
// The response libcups made last on this thread, and for which request:
// PAPPL makes the client's response just before it dispatches.
thread_local ipp_t* tRequest = nullptr;
thread_local ipp_t* tResponse = nullptr;

using Dispatcher = void (*)(pappl_client_t*);

void dispatch(Dispatcher real, pappl_client_t* client, IppTarget target) {
  ipp_t* request = papplClientGetRequest(client);
  ipp_t* response = tRequest == request ? tResponse : nullptr;
  tClient = client;
  if (std::string why = requestTextProblem(request); !why.empty()) {
    papplClientRespondIPP(client, IPP_STATUS_ERROR_BAD_REQUEST, "%s", why.c_str());
  } else if (why = accessProblem(client, target); !why.empty()) {
    papplClientRespondIPP(client, IPP_STATUS_ERROR_FORBIDDEN, "%s", why.c_str());
  } else {
    real(client);
    if (response) hideFromClient(client, target, response);
  }
  tClient = nullptr;
}

}  // namespace

pappl_client_t* currentIppClient() { return tClient; }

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
