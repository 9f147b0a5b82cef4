#include "app/pappl_shims.h"

#include "app/file_device.h"
#include "app/ipp_gate.h"
#include "app/page_plan.h"
#include "app/pappl_binding.h"
#include "app/peer_identity.h"
#include "app/raster_spool.h"
#include "app/request_text.h"
#include "app/state_file.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/strlst.h>
#include <avahi-common/error.h>
#include <cups/file.h>
#include <cups/ipp.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vk208::app {
namespace {

AdminPolicy gPolicy;
pappl_system_t* gSystem = nullptr;
// papplPrinterCreate one at a time, so that the next printer-id read while
// a printer is made is the one it gets.
std::mutex gCreating;

bool isOwnerUid(uid_t uid) {
  if (uid == 0 || uid == ::getuid()) return true;
  if (gPolicy.admin_group == static_cast<gid_t>(-1)) return false;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> strings(16384);
  if (::getpwuid_r(uid, &entry, strings.data(), strings.size(), &found) != 0 || !found) return false;
  if (found->pw_gid == gPolicy.admin_group) return true;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) return false;
  }
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<std::size_t>(i)] == gPolicy.admin_group) return true;
  }
  return false;
}

// Printers and the lock that runs one job at a time on each.
std::mutex gPrinterLocksMutex;
std::map<pappl_printer_t*, std::unique_ptr<std::mutex>> gPrinterLocks;

std::mutex& printerLock(pappl_printer_t* printer) {
  std::lock_guard lock{gPrinterLocksMutex};
  auto& entry = gPrinterLocks[printer];
  if (!entry) entry = std::make_unique<std::mutex>();
  return *entry;
}

// More requested attributes than IPP has names for are an attack on
// libcups' list, whose cost grows with the square of their number.
constexpr int kMaxRequestedAttributes = 1024;

// A remote client that has logged in through the PAM service over TLS.
bool remoteAdministrator(pappl_client_t* client) {
  return gPolicy.remote_login && httpIsEncrypted(papplClientGetHTTP(client)) &&
         papplClientIsAuthorized(client) == HTTP_STATUS_CONTINUE;
}

}  // namespace

void setAdminPolicy(AdminPolicy policy) { gPolicy = policy; }
const AdminPolicy& adminPolicy() { return gPolicy; }
void setSystem(pappl_system_t* system) { gSystem = system; }

bool isLocalClient(pappl_client_t* client) {
  http_addr_t* address = httpGetAddress(papplClientGetHTTP(client));
  return address && (httpAddrFamily(address) == AF_LOCAL || httpAddrLocalhost(address));
}

bool isLocalOwner(pappl_client_t* client) {
  http_t* http = papplClientGetHTTP(client);
  http_addr_t* address = httpGetAddress(http);
  if (!address) return false;
  uid_t uid = static_cast<uid_t>(-1);
  if (httpAddrFamily(address) == AF_LOCAL) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(httpGetFd(http), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
    uid = peer.uid;
  } else {
    // Loopback: the kernel's record of the client's socket, or no one.
    const std::optional<uid_t> peer = httpAddrLocalhost(address) ? loopbackPeerUid(httpGetFd(http)) : std::nullopt;
    if (!peer) return false;
    uid = *peer;
  }
  return isOwnerUid(uid);
}

bool mayAdminister(pappl_client_t* client) {
  return isLocalClient(client) ? isLocalOwner(client) : remoteAdministrator(client);
}

}  // namespace vk208::app

using vk208::app::gCreating;
using vk208::app::isLocalOwner;
using vk208::app::kMaxRequestedAttributes;
using vk208::app::printerLock;
using vk208::app::gSystem;
using vk208::app::isLocalClient;
using vk208::app::next;

extern "C" {

// PAPPL 1.3 calls this from papplSystemSetHostName to rename the machine.
int sethostname(const char*, size_t) noexcept {
  errno = EPERM;
  return -1;
}

// ... and this to rename Avahi's host, which every other service on the
// machine is published under.
int avahi_client_set_host_name(AvahiClient*, const char*) { return AVAHI_ERR_NOT_PERMITTED; }

// ... and writes /etc/hostname through libcups.
cups_file_t* cupsFileOpen(const char* filename, const char* mode) {
  static const auto real = next<cups_file_t* (*)(const char*, const char*)>("cupsFileOpen");
  if (filename && mode && *mode != 'r' && !std::strcmp(filename, "/etc/hostname")) {
    errno = EPERM;
    return nullptr;
  }
  // PAPPL's saver writes the state in place: the app saves it (app/state_file).
  if (cups_file_t* state = vk208::app::stateFileOpen(filename, mode)) return state;
  return real(filename, mode);
}

// Without D-Bus, PAPPL's DNS-SD client is NULL and Avahi asserts on it
// (the whole server ends when the Add Printer page lists devices).
AvahiServiceBrowser* avahi_service_browser_new(AvahiClient* client, AvahiIfIndex interface, AvahiProtocol protocol,
                                               const char* type, const char* domain, AvahiLookupFlags flags,
                                               AvahiServiceBrowserCallback callback, void* userdata) {
  static const auto real = next<decltype(&avahi_service_browser_new)>("avahi_service_browser_new");
  if (!client) return nullptr;
  return real(client, interface, protocol, type, domain, flags, callback, userdata);
}

AvahiRecordBrowser* avahi_record_browser_new(AvahiClient* client, AvahiIfIndex interface, AvahiProtocol protocol,
                                             const char* name, uint16_t clazz, uint16_t type, AvahiLookupFlags flags,
                                             AvahiRecordBrowserCallback callback, void* userdata) {
  static const auto real = next<decltype(&avahi_record_browser_new)>("avahi_record_browser_new");
  if (!client) return nullptr;
  return real(client, interface, protocol, name, clazz, type, flags, callback, userdata);
}

// PAPPL 1.3 claims "mopria-certified", a certification this printer does
// not have, and "TLS=1.2" even when the server runs without TLS. With TLS,
// the key stays on both services: on _ipp._tcp it says that the ipp: port
// upgrades a connection to TLS, which it does.
int avahi_entry_group_add_service_strlst(AvahiEntryGroup* group, AvahiIfIndex interface, AvahiProtocol protocol,
                                         AvahiPublishFlags flags, const char* name, const char* type,
                                         const char* domain, const char* host, uint16_t port, AvahiStringList* txt) {
  static const auto real =
      next<decltype(&avahi_entry_group_add_service_strlst)>("avahi_entry_group_add_service_strlst");
  if (!txt || !type) return real(group, interface, protocol, flags, name, type, domain, host, port, txt);
  const bool tls = gSystem && !(papplSystemGetOptions(gSystem) & PAPPL_SOPTIONS_NO_TLS);
  AvahiStringList* kept = nullptr;
  for (AvahiStringList* item = txt; item; item = avahi_string_list_get_next(item)) {
    const std::string_view entry{reinterpret_cast<const char*>(avahi_string_list_get_text(item)),
                                 avahi_string_list_get_size(item)};
    if (entry.starts_with("mopria-certified=") || (!tls && entry.starts_with("TLS="))) continue;
    kept = avahi_string_list_add_arbitrary(kept, avahi_string_list_get_text(item), avahi_string_list_get_size(item));
  }
  const int result = real(group, interface, protocol, flags, name, type, domain, host, port, kept);
  avahi_string_list_free(kept);
  return result;
}

// PAPPL 1.3 takes any file: URI whose path it may write; this app's own
// file: device (app/file_device) says which it takes.
bool papplDeviceIsSupported(const char* uri) {
  static const auto real = next<decltype(&papplDeviceIsSupported)>("papplDeviceIsSupported");
  if (uri && !strncasecmp(uri, "file:", 5)) return vk208::app::fileDeviceProblem(uri).empty();
  return real(uri);
}

// PAPPL 1.3 writes a new printer's printer-id attribute before it numbers
// the printer, so every printer made while the server runs said 0 until a
// restart (and the `delete` and `default` sub-commands, which go by it,
// failed). The number it is about to get is the system's next one.
// It also takes any name (an empty one, one with a line break that its
// state file then reads as other directives) from IPP, the web page and
// devices found alike: while the server runs, a printer is made only if
// its state can be read back. One loaded from the state is kept as saved.
pappl_printer_t* papplPrinterCreate(pappl_system_t* system, int printer_id, const char* printer_name,
                                    const char* driver_name, const char* device_id, const char* device_uri) {
  static const auto real = next<decltype(&papplPrinterCreate)>("papplPrinterCreate");
  if (system && printer_name && device_uri && papplSystemIsRunning(system)) {
    if (const std::string why = vk208::app::printerDefinitionProblem(printer_name, device_id ? device_id : "",
                                                                     device_uri, driver_name ? driver_name : "");
        !why.empty()) {
      papplLog(system, PAPPL_LOGLEVEL_ERROR, "Refusing a new printer: %s", why.c_str());
      errno = EINVAL;
      return nullptr;
    }
  }
  if (device_uri && !strncasecmp(device_uri, "file:", 5)) {
    if (const std::string why = vk208::app::fileDeviceProblem(device_uri); !why.empty()) {
      // A printer of the state file is kept, whatever its device: PAPPL
      // would drop it and its jobs for good. Its device refuses to open
      // (app/file_device) and its jobs wait, as for a lost device.
      if (!vk208::app::loadingState()) {
        if (gSystem) papplLog(gSystem, PAPPL_LOGLEVEL_ERROR, "Refusing printer on '%s': %s.", device_uri, why.c_str());
        return nullptr;
      }
      papplLog(system, PAPPL_LOGLEVEL_WARN, "Printer '%s' cannot print on '%s' for now: %s.",
               printer_name ? printer_name : "", device_uri, why.c_str());
    }
  }
  std::lock_guard lock{gCreating};
  return real(system, printer_id, printer_name, driver_name, device_id, device_uri);
}

// PAPPL 1.3.1 gives a Create-Job's job no format until a document comes:
// saved so, its line lacks the format its loader requires, and the loader
// then stops reading that printer's jobs (this one and every older one were
// lost at the next start). Until then the format is unknown, as PAPPL calls
// a document it cannot type.
pappl_job_t* _papplJobCreate(pappl_printer_t* printer, int job_id, const char* username, const char* format,
                             const char* job_name, ipp_t* attrs) {
  static const auto real =
      next<pappl_job_t* (*)(pappl_printer_t*, int, const char*, const char*, const char*, ipp_t*)>("_papplJobCreate");
  if (!format && attrs && ippGetOperation(attrs) == IPP_OP_CREATE_JOB) format = "application/octet-stream";
  vk208::app::restorePageRanges(attrs);
  return real(printer, job_id, username, format, job_name, attrs);
}

ipp_attribute_t* ippAddInteger(ipp_t* ipp, ipp_tag_t group, ipp_tag_t value_tag, const char* name, int value) {
  static const auto real = next<decltype(&ippAddInteger)>("ippAddInteger");
  if (!vk208::app::inPappl(__builtin_return_address(0))) return real(ipp, group, value_tag, name, value);
  if (value == 0 && gSystem && group == IPP_TAG_PRINTER && name && !std::strcmp(name, "printer-id")) {
    value = papplSystemGetNextPrinterID(gSystem);
  }
  // PAPPL says one range; the app prints several (app/page_plan.h).
  if (name && !std::strcmp(name, "max-page-ranges-supported")) value = vk208::app::kMaxPageRanges;
  // Up times count from 1 (integer(1:MAX)); PAPPL says 0 in the first second.
  if (name && value < 1 && std::string_view{name}.ends_with("up-time")) value = 1;
  return real(ipp, group, value_tag, name, value);
}

// Set-Printer-Attributes in PAPPL 1.3 hands printer-location,
// printer-organization and printer-organizational-unit to
// papplPrinterSetGeoLocation, which drops anything but a geo: URI: the
// request answered successful-ok and changed nothing. Which of them a value
// is, the request tells (PAPPL passes the request's own string).
void papplPrinterSetGeoLocation(pappl_printer_t* printer, const char* value) {
  static const auto real = next<decltype(&papplPrinterSetGeoLocation)>("papplPrinterSetGeoLocation");
  pappl_client_t* client = vk208::app::currentIppClient();
  if (value && client) {
    struct Setter {
      const char* attribute;
      void (*set)(pappl_printer_t*, const char*);
    };
    static constexpr Setter kSetters[] = {{"printer-location", papplPrinterSetLocation},
                                          {"printer-organization", papplPrinterSetOrganization},
                                          {"printer-organizational-unit", papplPrinterSetOrganizationalUnit}};
    ipp_t* request = papplClientGetRequest(client);
    for (const Setter& s : kSetters) {
      ipp_attribute_t* attr = ippFindAttribute(request, s.attribute, IPP_TAG_ZERO);
      if (attr && ippGetString(attr, 0, nullptr) == value) {
        s.set(printer, value);
        return;
      }
    }
  }
  real(printer, value);
}

// PAPPL 1.3.1 adds printer-strings-languages-supported to the printer's
// stored attributes on every Get-Printer-Attributes, under a read lock: the
// list grows by one duplicate per request while other threads read it. The
// driver's attributes carry the list instead (driverAttributes). Copies of
// an attribute (ippCopyAttribute, values NULL) pass, and so does every call
// that is not PAPPL's.
ipp_attribute_t* ippAddStrings(ipp_t* ipp, ipp_tag_t group, ipp_tag_t value_tag, const char* name, int num_values,
                               const char* language, const char* const* values) {
  static const auto real = next<decltype(&ippAddStrings)>("ippAddStrings");
  const bool pappl = values && name && vk208::app::inPappl(__builtin_return_address(0));
  if (pappl && !std::strcmp(name, "printer-strings-languages-supported")) return nullptr;
  ipp_attribute_t* attr = real(ipp, group, value_tag, name, num_values, language, values);
  // The app applies overrides (app/page_plan.h), which PAPPL does not know.
  if (pappl && attr && !std::strcmp(name, "job-creation-attributes-supported")) {
    ippSetString(ipp, &attr, ippGetCount(attr), "overrides");
  }
  return attr;
}

// libcups 2.4 expands requested-attributes "all" and "printer-description"
// without printer-strings-uri, and PAPPL sends only what the array names:
// CUPS's own driverless PPDs (it asks for "all") came out unlabelled.
cups_array_t* ippCreateRequestedArray(ipp_t* request) {
  static const auto real = next<decltype(&ippCreateRequestedArray)>("ippCreateRequestedArray");
  if (!vk208::app::inPappl(__builtin_return_address(0))) return real(request);
  ipp_attribute_t* names = ippFindAttribute(request, "requested-attributes", IPP_TAG_KEYWORD);
  cups_array_t* requested = nullptr;
  bool everything = false;
  if (ippGetCount(names) > kMaxRequestedAttributes) {
    // As "all": what every client may ask for at a bounded cost.
    ipp_t* all = ippNew();
    ippAddString(all, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "all");
    requested = real(all);
    ippDelete(all);
    everything = true;
  } else {
    requested = real(request);
    for (int i = 0; i < ippGetCount(names) && !everything; ++i) {
      const char* name = ippGetString(names, i, nullptr);
      everything = name && (!std::strcmp(name, "all") || !std::strcmp(name, "printer-description"));
    }
  }
  if (!requested || !everything) return requested;
  for (const char* added : {"printer-strings-uri", "printer-strings-languages-supported"}) {
    if (!cupsArrayFind(requested, const_cast<char*>(added))) cupsArrayAdd(requested, const_cast<char*>(added));
  }
  return requested;
}

// Every administrative IPP operation asks this. PAPPL lets any local client
// (loopback, the domain socket) administer; only the owner does here.
http_status_t papplClientIsAuthorized(pappl_client_t* client) {
  static const auto real = next<decltype(&papplClientIsAuthorized)>("papplClientIsAuthorized");
  if (client && isLocalClient(client) && !isLocalOwner(client)) return HTTP_STATUS_FORBIDDEN;
  return real(client);
}

// The document of a Print-Job or Send-Document: rasters are spooled too,
// and a silent client or a full disk is bounded (app/raster_spool).
void _papplJobCopyDocumentData(pappl_client_t* client, pappl_job_t* job) {
  vk208::app::spoolDocument(client, job);
}

// A job thread. PAPPL may start two for one printer (its idle check takes no
// lock), even two for one job: they take turns here. And it starts the
// newest pending job (its list is sorted newest first): each turn prints
// the oldest one instead; a thread that finds none pending has nothing
// left to do.
void* _papplJobProcess(pappl_job_t* job) {
  static const auto real = next<void* (*)(pappl_job_t*)>("_papplJobProcess");
  pappl_printer_t* printer = papplJobGetPrinter(job);
  std::lock_guard lock{printerLock(printer)};
  pappl_job_t* oldest = nullptr;
  papplPrinterIterateActiveJobs(
      printer,
      [](pappl_job_t* j, void* data) {
        auto** found = static_cast<pappl_job_t**>(data);
        if (papplJobGetState(j) == IPP_JSTATE_PENDING && (!*found || papplJobGetID(j) < papplJobGetID(*found))) {
          *found = j;
        }
      },
      &oldest, 1, 0);
  if (!oldest) return nullptr;
  return real(oldest);
}

}  // extern "C"
