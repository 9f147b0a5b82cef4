// Text from clients that PAPPL 1.3.1 would write into its state file as it
// stands: control characters in IPP name and text values and web forms are
// refused before they reach it.
#pragma once

#include <cups/cups.h>
#include <pappl/pappl.h>

#include <string>

namespace vk208::app {

// The reason to refuse this IPP request for its text values ("" = none).
std::string requestTextProblem(ipp_t* request);

// The reason to refuse this web form ("" = none).
std::string formTextProblem(int num_form, cups_option_t* form);

}  // namespace vk208::app
