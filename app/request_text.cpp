#include "app/request_text.h"

namespace vk208::app {

std::string requestTextProblem(ipp_t*) { return {}; }

std::string formTextProblem(int, cups_option_t*) { return {}; }

}  // namespace vk208::app
