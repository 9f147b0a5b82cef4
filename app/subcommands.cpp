#include "app/subcommands.h"

#include <pappl/pappl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vk208::app {
namespace {

struct HttpCloser {
  void operator()(http_t* http) const { httpClose(http); }
};
struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using HttpHandle = std::unique_ptr<http_t, HttpCloser>;
using IppHandle = std::unique_ptr<ipp_t, IppDeleter>;

constexpr int kConnectMs = 30000;

}  // namespace

std::vector<std::string> serverSockets(const char* base_name) {
  std::vector<std::string> sockets;
  if (const uid_t uid = getuid(); uid != 0) {
    sockets.push_back(std::string(papplGetTempDir()) + "/" + base_name + std::to_string(uid) + ".sock");
  }
  const char* common = std::getenv("SNAP_COMMON");
  sockets.push_back(std::string(common ? common : "/run") + "/" + base_name + ".sock");
  return sockets;
}

http_t* connectToServer(const char* base_name) {
  for (const std::string& path : serverSockets(base_name)) {
    if (access(path.c_str(), F_OK) != 0) continue;
    if (http_t* http = httpConnect2(path.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1,
                                    kConnectMs, nullptr)) {
      return http;
    }
  }
  return nullptr;
}

std::string statusLine(int state, time_t since, const std::string& reasons) {
  const char* word = state == IPP_PSTATE_PROCESSING ? "processing jobs"
                     : state == IPP_PSTATE_STOPPED  ? "stopped"
                                                    : "idle";
  std::string line = std::string("Running, ") + word;
  if (since > 0) {
    char date[256];
    line += " since ";
    line += httpGetDateString2(since, date, sizeof(date));
  }
  if (!reasons.empty()) line += " (" + reasons + ")";
  return line + ".";
}

int statusCommand(const char* base_name, int argc, char* argv[]) {
  const char* printer = nullptr;
  for (int i = 0; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-d") && i + 1 < argc) {
      printer = argv[++i];
    } else if (!std::strncmp(argv[i], "-d", 2) && argv[i][2]) {
      printer = argv[i] + 2;
    } else {
      std::fprintf(stderr, "%s: status takes only -d PRINTER, not '%s'.\n", base_name, argv[i]);
      return 1;
    }
  }
  HttpHandle http{connectToServer(base_name)};
  if (!http) {
    std::puts("Server is not running.");
    return 0;
  }
  const char* prefix = printer ? "printer" : "system";
  IppHandle request{ippNewRequest(printer ? IPP_OP_GET_PRINTER_ATTRIBUTES : IPP_OP_GET_SYSTEM_ATTRIBUTES)};
  char uri[1024];
  char resource[1024];
  if (printer) {
    std::snprintf(resource, sizeof(resource), "/ipp/print/%s", printer);
    httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", 0, resource);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  } else {
    std::snprintf(resource, sizeof(resource), "/ipp/system");
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr, "ipp://localhost/ipp/system");
  }
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  const std::string state_name = std::string(prefix) + "-state";
  const std::string time_name = state_name + "-change-date-time";
  const std::string reasons_name = state_name + "-reasons";
  const char* requested[] = {state_name.c_str(), time_name.c_str(), reasons_name.c_str()};
  ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, requested);
  IppHandle response{cupsDoRequest(http.get(), request.release(), resource)};
  if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
    std::fprintf(stderr, "%s: %s%s%s%s\n", base_name, printer ? "printer '" : "", printer ? printer : "",
                 printer ? "': " : "", cupsLastErrorString());
    return 1;
  }
  const int state = ippGetInteger(ippFindAttribute(response.get(), state_name.c_str(), IPP_TAG_ENUM), 0);
  ipp_attribute_t* date = ippFindAttribute(response.get(), time_name.c_str(), IPP_TAG_DATE);
  const time_t since = date ? ippDateToTime(ippGetDate(date, 0)) : 0;
  std::string reasons;
  ipp_attribute_t* list = ippFindAttribute(response.get(), reasons_name.c_str(), IPP_TAG_KEYWORD);
  for (int i = 0; i < ippGetCount(list); ++i) {
    const char* reason = ippGetString(list, i, nullptr);
    if (!reason || !std::strcmp(reason, "none")) continue;
    if (!reasons.empty()) reasons += ", ";
    reasons += reason;
  }
  std::puts(statusLine(state, since, reasons).c_str());
  return 0;
}

}  // namespace vk208::app
