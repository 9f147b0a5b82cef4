#include "app/job_access.h"

namespace vk208::app {

std::string accessProblem(pappl_client_t*, IppTarget) { return {}; }

void hideFromClient(pappl_client_t*, IppTarget, ipp_t*) {}

}  // namespace vk208::app
