/*
 * Builds the configuration from three environment variables, each with a compiled-in fallback, and
 * leaves state_file empty.
 */
#include "app/app_config.h"

#include <cstdlib>

namespace vk208::app {
namespace {
std::string fromEnv(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // A variable set to nothing counts as unset.
  return value && *value ? value : fallback;
}
}  // namespace

AppConfig configFromEnvironment() {
  AppConfig config;
  config.filter = fromEnv("VK208_FILTER", VK208_DEFAULT_FILTER);
  config.ppd = fromEnv("VK208_PPD", VK208_DEFAULT_PPD);
  config.cups_filters = fromEnv("VK208_CUPS_FILTER_DIR", VK208_DEFAULT_CUPS_FILTER_DIR);
  return config;
}

}  // namespace vk208::app
