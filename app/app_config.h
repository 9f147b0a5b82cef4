// Where the app finds the programs and the PPD it runs, fixed once at start
// (from the environment, else the installed paths) and read-only after: the
// one piece of process-wide state, which job threads only read.
#pragma once

#include <string>

namespace vk208::app {

struct AppConfig {
  std::string filter;      // rastertovk208
  std::string ppd;         // the printer's PPD
  std::string cups_filters;  // directory of cups-filters' pdftopdf and gstoraster
  std::string state_file;  // set by the system callback, kept for the save callback
};

// VK208_FILTER, VK208_PPD and VK208_CUPS_FILTER_DIR override the defaults.
AppConfig configFromEnvironment();

}  // namespace vk208::app
