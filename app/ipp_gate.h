// Where every IPP request passes before PAPPL 1.3.1 handles it, and where
// its response passes after: the checks PAPPL leaves out (text that would
// break the state file, strangers touching others' jobs or the printer)
// refuse a request here with an IPP error, and what a stranger must not
// read is taken out of the response. app/ipp_gate.cpp defines PAPPL's three
// dispatchers (system, printer and job operations) in front of its own.
#pragma once

#include <pappl/pappl.h>

namespace vk208::app {

// What a request is addressed to, as PAPPL's dispatcher decided.
enum class IppTarget { System, Printer, Job };

// The client whose IPP request this thread is handling (nullptr between
// requests).
pappl_client_t* currentIppClient();

// Puts back into a job's creation attributes the page-ranges value of
// several ranges that PAPPL was not shown (it takes one range only).
void restorePageRanges(ipp_t* attrs);

}  // namespace vk208::app
