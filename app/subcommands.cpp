/*
 * Acts as an IPP client for the sub-commands: status, options and submit talk to the running
 * server (options and submit also to a printer named by URI), while devices asks PAPPL's device
 * list directly. The three parse their words into PrinterArgs, obtain a connection with its URI
 * and resource in a Target, and send requests over it. For options and submit the printer's
 * attributes come next, and both the listing and the check of a job's options are read from them.
 * The parsing, target and attribute helpers print their own error, so their callers just return 1.
 */
#include "app/subcommands.h"

#include "base/cups_handles.h"

#include <fcntl.h>
#include <pappl/pappl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

namespace vk208::app {
namespace {

// In milliseconds, so 30 seconds; used for the local sockets and for a -u host alike.
constexpr int kConnectMs = 30000;

}  // namespace

// The order is the order of the search: a user's own server comes before the shared one. With uid
// 1000 the first path is the temporary directory, then the base name followed directly by
// "1000.sock"; root gets the shared path alone.
std::vector<std::string> serverSockets(const char* base_name) {
  std::vector<std::string> sockets;
  if (const uid_t uid = getuid(); uid != 0) {
    sockets.push_back(std::string(papplGetTempDir()) + "/" + base_name + std::to_string(uid) + ".sock");
  }
  // Inside a snap the shared socket is under SNAP_COMMON; with the variable unset it is under
  // /run.
  const char* common = std::getenv("SNAP_COMMON");
  sockets.push_back(std::string(common ? common : "/run") + "/" + base_name + ".sock");
  return sockets;
}

// Gives the first socket that accepts a connection, or null with nothing printed, so the caller
// decides whether that is an error. The caller owns the connection.
http_t* connectToServer(const char* base_name) {
  for (const std::string& path : serverSockets(base_name)) {
    // A path that does not exist is passed over without a connection attempt. A socket file that
    // exists but has no server behind it fails in httpConnect2 instead, and the loop goes on to
    // the next path.
    if (access(path.c_str(), F_OK) != 0) continue;
    // libcups takes a host that starts with '/' as a local socket's path, so the port of 0 plays
    // no part.
    if (http_t* http = httpConnect2(path.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1,
                                    kConnectMs, nullptr)) {
      return http;
    }
  }
  return nullptr;
}

// Returns the exit status, so that a command can end with "return noServer(...)"; connectTarget
// uses it for the message alone.
int noServer(const char* base_name) {
  std::fprintf(stderr, "%s: No server is running; start the %s service, or run '%s server'.\n", base_name, base_name,
               base_name);
  return 1;
}

// Tests by really connecting, not by looking for the socket file, which can outlive its server.
// The handle holds the connection for the length of this call.
bool serverRunning(const char* base_name) {
  HttpHandle http{connectToServer(base_name)};
  return http != nullptr;
}

int devicesCommand(const char* base_name, int argc, char* argv[]) {
  // -l counts only as the sole word; with no words argc is 0, and argv[0] is not looked at.
  const bool verbose = argc == 1 && !std::strcmp(argv[0], "-l");
  if (argc > (verbose ? 1 : 0)) {
    std::fprintf(stderr, "%s: devices takes only -l (each device's description and ID), not '%s'.\n", base_name,
                 argv[0]);
    return 1;
  }
  struct Found {
    bool verbose;
    int count = 0;
  } found{verbose};
  // Prints while PAPPL is still searching, one URI a line, and with -l the description and ID
  // indented below it. The two callbacks get different data pointers: the first the Found counter,
  // the second the base name for its messages.
  papplDeviceList(
      PAPPL_DEVTYPE_ALL,
      [](const char* info, const char* uri, const char* id, void* data) {
        auto* f = static_cast<Found*>(data);
        ++f->count;
        std::puts(uri);
        if (f->verbose && info) std::printf("    %s\n", info);
        if (f->verbose && id) std::printf("    %s\n", id);
        // False tells PAPPL to go on with the next device; true would end the list at the first
        // one.
        return false;
      },
      &found,
      [](const char* message, void* data) { std::fprintf(stderr, "%s: %s\n", static_cast<const char*>(data), message); },
      const_cast<char*>(base_name));
  // Finding nothing is told on stderr and still returns 0, so stdout holds device lines alone for
  // a script to read.
  if (found.count == 0) {
    std::fprintf(stderr, "%s: Found no printer: none on USB, and none that DNS-SD or SNMP finds on the network.\n",
                 base_name);
  }
  return 0;
}

// Builds the sentence from the parts that are known: a time of 0 and empty reasons are left out.
// Stopped, with no time and the reason media-empty, gives "Running, stopped (media-empty)." A
// state that is neither processing nor stopped reads as idle, including the 0 statusCommand passes
// when the reply has no state.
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

namespace {

// The command line of the sub-commands that act on one printer: -d, -u, -n,
// -o NAME=VALUE and the files.
struct PrinterArgs {
  // The pointers here and in files point into argv, or at a string literal for stdin, so nothing
  // is freed. A repeated -d or -u keeps the last value.
  const char* printer = nullptr;  // -d
  const char* uri = nullptr;      // -u
  // In the order given, repeats included; submitCommand is what refuses a repeated printer option.
  // -n is stored as copies, so "-n 2 -o copies=3" counts as a repeat too.
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<const char*> files;
};

// False (and the error said) for a word the sub-command does not take.
bool parsePrinterArgs(const char* base_name, const char* command, const char* takes, int argc, char* argv[],
                      PrinterArgs* args) {
  // takes holds the letters of the flags a command accepts, with 'f' standing for file arguments.
  // The index also moves inside the value lambda, when a flag's value is the next word.
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Accepts both "-n2" and "-n 2". In the second form the next word is taken whatever it looks
    // like, even if it starts with '-', and the loop then skips it.
    auto value = [&](const char* flag) -> const char* {
      if (arg.size() > 2) return argv[i] + 2;
      if (i + 1 < argc) return argv[++i];
      std::fprintf(stderr, "%s: %s needs a value after %s.\n", base_name, command, flag);
      return nullptr;
    };
    // The test for a second '-' keeps long options such as --help out of here; they end in the
    // "does not take" error below.
    if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-' && std::strchr(takes, arg[1])) {
      const char* v = value(argv[i]);
      if (!v) return false;
      switch (arg[1]) {
        case 'd': args->printer = v; break;
        case 'u': args->uri = v; break;
        case 'n': args->options.emplace_back("copies", v); break;
        case 'o': {
          const char* eq = std::strchr(v, '=');
          // Splits at the first '=', so "job-name=a=b" gives the value "a=b". An empty name is
          // refused; an empty value passes here and is left to the option's own check.
          if (!eq || eq == v) {
            std::fprintf(stderr, "%s: -o takes NAME=VALUE, not '%s'.\n", base_name, v);
            return false;
          }
          args->options.emplace_back(std::string(v, eq), eq + 1);
          break;
        }
      }
    } else if (arg == "-" || arg.empty() || arg[0] != '-') {
      if (!std::strchr(takes, 'f')) {
        std::fprintf(stderr, "%s: %s takes no file ('%s').\n", base_name, command, argv[i]);
        return false;
      }
      args->files.push_back(argv[i]);
    } else {
      std::fprintf(stderr, "%s: %s does not take '%s'; see '%s --help'.\n", base_name, command, argv[i], base_name);
      return false;
    }
  }
  return true;
}

// The printer a sub-command acts on: its connection and resource, and the
// printer-uri to send. Nothing (and the error said) when there is none.
struct Target {
  HttpHandle http;
  std::string uri;
  std::string resource;
  std::string name;  // "vk208", or the URI's resource for -u
};

// There are three ways to a target: -u connects to the URI's host and wins over -d; -d names a
// printer of the local server; with neither, the server is asked for its default. A name from -d
// is not looked up here, so an unknown one shows up as the server's error on the next request.
std::optional<Target> connectTarget(const char* base_name, const PrinterArgs& args) {
  Target target;
  if (args.uri) {
    char scheme[32], user[256], host[256], resource[1024];
    int port = 0;
    // The scheme is compared after the split, since httpSeparateURI also accepts other URIs, such
    // as http ones.
    if (httpSeparateURI(HTTP_URI_CODING_ALL, args.uri, scheme, sizeof scheme, user, sizeof user, host, sizeof host,
                        &port, resource, sizeof resource) < HTTP_URI_STATUS_OK ||
        (std::strcmp(scheme, "ipp") && std::strcmp(scheme, "ipps"))) {
      std::fprintf(stderr, "%s: '%s' is not an ipp: or ipps: URI.\n", base_name, args.uri);
      return std::nullopt;
    }
    // ipps insists on encryption from the start; plain ipp uses it if the server asks for it.
    target.http.reset(httpConnect2(host, port, nullptr, AF_UNSPEC,
                                   std::strcmp(scheme, "ipps") ? HTTP_ENCRYPTION_IF_REQUESTED : HTTP_ENCRYPTION_ALWAYS,
                                   1, kConnectMs, nullptr));
    if (!target.http) {
      std::fprintf(stderr, "%s: Unable to connect to %s: %s\n", base_name, args.uri, cupsLastErrorString());
      return std::nullopt;
    }
    // Sent as the user wrote it, while the resource split from it is the path the request is
    // posted to.
    target.uri = args.uri;
    target.resource = resource;
    target.name = resource;
    return target;
  }
  target.http.reset(connectToServer(base_name));
  if (!target.http) {
    noServer(base_name);
    return std::nullopt;
  }
  if (args.printer) {
    target.name = args.printer;
  } else {
    // The server's default printer.
    IppHandle request{ippNewRequest(IPP_OP_GET_SYSTEM_ATTRIBUTES)};
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr, "ipp://localhost/ipp/system");
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "system-default-printer-id");
    // cupsDoRequest frees the request it is given, hence release() and not get(): the handle would
    // otherwise free it a second time.
    IppHandle response{cupsDoRequest(target.http.get(), request.release(), "/ipp/system")};
    // A failed request needs no branch of its own: libcups' getters accept null, so the id becomes
    // 0, which the match below treats as no default.
    const int id = ippGetInteger(ippFindAttribute(response.get(), "system-default-printer-id", IPP_TAG_INTEGER), 0);
    IppHandle printers{ippNewRequest(IPP_OP_GET_PRINTERS)};
    ippAddString(printers.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr, "ipp://localhost/ipp/system");
    ippAddString(printers.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    const char* wanted[] = {"printer-id", "printer-name"};
    ippAddStrings(printers.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
    IppHandle list{cupsDoRequest(target.http.get(), printers.release(), "/ipp/system")};
    int current_id = 0;
    // The reply is one flat run of attributes, printer after printer, with nameless separators
    // between the groups. The last printer-id seen is kept and belongs to the printer-name that
    // follows, so the match relies on the id coming before the name. With default id 2, the name
    // after printer-id 2 is taken.
    for (ipp_attribute_t* a = ippFirstAttribute(list.get()); a; a = ippNextAttribute(list.get())) {
      const char* n = ippGetName(a);
      if (!n) continue;
      if (!std::strcmp(n, "printer-id")) current_id = ippGetInteger(a, 0);
      if (!std::strcmp(n, "printer-name") && current_id == id && id != 0) target.name = ippGetString(a, 0, nullptr);
    }
    if (target.name.empty()) {
      std::fprintf(stderr, "%s: No default printer available; name one with -d PRINTER.\n", base_name);
      return std::nullopt;
    }
  }
  // The connection is a local socket, but IPP still needs a printer-uri, so one is made with
  // localhost as its host.
  target.resource = "/ipp/print/" + target.name;
  char uri[1024];
  httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, target.resource.c_str());
  target.uri = uri;
  return target;
}

// Names no requested attributes, because the callers look up many -supported and -default ones by
// name. Null means the error has been printed.
IppHandle printerAttributes(const char* base_name, Target& target) {
  IppHandle request{ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES)};
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, target.uri.c_str());
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  IppHandle response{cupsDoRequest(target.http.get(), request.release(), target.resource.c_str())};
  // The success codes of IPP end at this value, so a reply that ignored or replaced some attribute
  // still counts as good.
  if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
    std::fprintf(stderr, "%s: printer '%s': %s\n", base_name, target.name.c_str(), cupsLastErrorString());
    return nullptr;
  }
  return response;
}

// The job options submit takes besides the printer's own (vk208-*, in
// job-creation-attributes-supported): each read by the syntax of its
// NAME-supported attribute.
constexpr std::array<const char*, 11> kJobOptions{
    "copies",        "media",        "media-type",   "multiple-document-handling", "orientation-requested",
    "page-ranges",   "print-color-mode", "print-content-optimize", "print-darkness", "print-quality",
    "print-scaling"};

// Needs both the prefix and the printer's own listing, as the list also holds standard names that
// kJobOptions already covers. A printer without the attribute has no vendor options.
bool isVendorOption(ipp_t* printer, const std::string& name) {
  ipp_attribute_t* creation = ippFindAttribute(printer, "job-creation-attributes-supported", IPP_TAG_KEYWORD);
  return name.rfind("vk208-", 0) == 0 && ippContainsString(creation, name.c_str());
}

// The fixed names are included whether or not the printer supports them; addOption refuses one
// that has no -supported attribute. submitCommand accepts exactly these names, besides job-name
// and document-format, so what options lists and what submit takes stay in step.
std::vector<std::string> jobOptionNames(ipp_t* printer) {
  std::vector<std::string> names(kJobOptions.begin(), kJobOptions.end());
  ipp_attribute_t* creation = ippFindAttribute(printer, "job-creation-attributes-supported", IPP_TAG_KEYWORD);
  for (int i = 0; i < ippGetCount(creation); ++i) {
    const std::string name = ippGetString(creation, i, nullptr);
    if (isVendorOption(printer, name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string joined(const std::vector<std::string>& words, const char* last) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The last separator replaces the comma: three words give "a, b or c", two "a or b", one
    // stands alone, and none gives an empty text.
    if (i > 0) text += i + 1 == words.size() ? last : ", ";
    text += words[i];
  }
  return text;
}

// "8.5x11in" of a PWG media name.
std::string dimensions(const char* pwg) {
  // "na_letter_8.5x11in" gives "8.5x11in"; a name with no underscore is returned whole.
  const char* last = std::strrchr(pwg, '_');
  return last ? last + 1 : pwg;
}

// The values an option takes, in words, as `options` lists them and as an
// error names them.
std::string valuesOf(ipp_t* printer, const std::string& name) {
  // These two are answered before the general lookup, as their -supported attributes do not
  // describe the syntax: page-ranges-supported is a boolean and would read "true or false". The
  // limits must match those in addOption.
  if (name == "page-ranges") return "FIRST-LAST[,FIRST-LAST...], e.g. 2-3 or 1-1,4-9";
  if (name == "print-darkness") return "-100 to 100";
  ipp_attribute_t* supported = ippFindAttribute(printer, (name + "-supported").c_str(), IPP_TAG_ZERO);
  std::vector<std::string> words;
  // Collects the printer's smallest and largest custom size into one entry, placed after the plain
  // keywords.
  std::string custom;
  switch (ippGetValueTag(supported)) {
    case IPP_TAG_BOOLEAN: return "true or false";
    case IPP_TAG_RANGE: {
      int upper = 0;
      const int lower = ippGetRange(supported, 0, &upper);
      return std::to_string(lower) + " to " + std::to_string(upper);
    }
    case IPP_TAG_ENUM:
      for (int i = 0; i < ippGetCount(supported); ++i) {
        words.emplace_back(ippEnumString(name.c_str(), ippGetInteger(supported, i)));
      }
      break;
    case IPP_TAG_KEYWORD:
      for (int i = 0; i < ippGetCount(supported); ++i) {
        const char* v = ippGetString(supported, i, nullptr);
        if (name == "media" && !std::strncmp(v, "custom_min_", 11)) {
          // The lower bound goes in front and the upper one is appended, so either may come first.
          // custom_min_2x1in and custom_max_4x6in end as "from 2x1in to 4x6in" in both orders.
          custom = "custom_NAME_WIDTHxLENGTHin from " + dimensions(v) + custom;
        } else if (name == "media" && !std::strncmp(v, "custom_max_", 11)) {
          custom += " to " + dimensions(v);
        } else {
          words.emplace_back(v);
        }
      }
      break;
    // Also reached when the attribute is missing, since its tag is then zero; the result is an
    // empty text.
    default: break;
  }
  if (!custom.empty()) words.push_back(custom);
  return joined(words, " or ");
}

// What a job gets without the option, in the words valuesOf uses.
std::string defaultOf(ipp_t* printer, const std::string& name) {
  if (name == "page-ranges") return "every page";
  if (name == "print-darkness" && !ippFindAttribute(printer, "print-darkness-default", IPP_TAG_ZERO)) return "0";
  // The default paper type is a member of the media-col-default collection. A missing collection
  // or member passes through the libcups getters as null and ends as "none".
  if (name == "media-type") {
    ipp_t* col = ippGetCollection(ippFindAttribute(printer, "media-col-default", IPP_TAG_BEGIN_COLLECTION), 0);
    const char* type = ippGetString(ippFindAttribute(col, "media-type", IPP_TAG_KEYWORD), 0, nullptr);
    return type ? type : "none";
  }
  ipp_attribute_t* attr = ippFindAttribute(printer, (name + "-default").c_str(), IPP_TAG_ZERO);
  if (!attr) return "none";
  // An enum is turned into its keyword, so that the default reads like the choices valuesOf lists;
  // as plain text it might be a number.
  if (ippGetValueTag(attr) == IPP_TAG_ENUM) return ippEnumString(name.c_str(), ippGetInteger(attr, 0));
  char text[256];
  ippAttributeString(attr, text, sizeof text);
  return text;
}

// Adds NAME=VALUE to a Print-Job; the error, or empty.
std::string addOption(ipp_t* request, ipp_t* printer, const std::string& name, const std::string& value) {
  // Built up front because the branches share it as their refusal.
  const std::string bad = name + "=" + value + ": choose " + valuesOf(printer, name) + ".";
  if (name == "page-ranges") {
    ipp_attribute_t* attr = nullptr;
    // Walks the comma-separated parts: "1-1,4-9" gives the parts at 0 and 4, then stops at 8. The
    // <= lets an empty part be seen, so an empty value or a trailing comma is refused and not
    // skipped.
    for (std::size_t at = 0; at <= value.size();) {
      const std::size_t end = std::min(value.find(',', at), value.size());
      const std::string part = value.substr(at, end - at);
      int first = 0;
      int last = 0;
      char extra = 0;
      // The last conversion is there to catch text after a full range: "2-3" converts two fields,
      // "2-3x" three, which is refused.
      const int got = std::sscanf(part.c_str(), "%d-%d%c", &first, &last, &extra);
      // A single page stands for a range of one, so "5" becomes 5-5; "5-" has a dash but no end
      // and is refused.
      if (got == 1 && part.find('-') == std::string::npos) last = first;
      if ((got != 2 && !(got == 1 && last == first)) || first < 1 || last < first) return bad;
      if (!attr) {
        attr = ippAddRange(request, IPP_TAG_JOB, "page-ranges", first, last);
      } else {
        // Writing at the current count appends a range. libcups may move the attribute as it
        // grows, hence its address is passed. Ranges added before a bad part stay in the request,
        // so a caller must drop the request on an error.
        ippSetRange(request, &attr, ippGetCount(attr), first, last);
      }
      at = end + 1;
    }
    return {};
  }
  if (name == "print-darkness") {
    char* end = nullptr;
    const long d = std::strtol(value.c_str(), &end, 10);
    // An empty value would otherwise pass as 0, since strtol then stops right at the terminating
    // null. A number too large for a long comes back as the largest or smallest long and fails the
    // limits.
    if (value.empty() || *end || d < -100 || d > 100) return bad;
    ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "print-darkness", static_cast<int>(d));
    return {};
  }
  // Left for addMedia, because the two may have to go into one collection and the other may not
  // have been read yet.
  if (name == "media" || name == "media-type") return {};  // media-col, below
  ipp_attribute_t* supported = ippFindAttribute(printer, (name + "-supported").c_str(), IPP_TAG_ZERO);
  switch (ippGetValueTag(supported)) {
    case IPP_TAG_BOOLEAN:
      if (value != "true" && value != "false") return bad;
      ippAddBoolean(request, IPP_TAG_JOB, name.c_str(), value == "true");
      return {};
    case IPP_TAG_RANGE: {
      int upper = 0;
      const int lower = ippGetRange(supported, 0, &upper);
      char* end = nullptr;
      const long v = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end || v < lower || v > upper) return bad;
      ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, name.c_str(), static_cast<int>(v));
      return {};
    }
    case IPP_TAG_ENUM: {
      int v = ippEnumValue(name.c_str(), value.c_str());
      // A word is tried first, then a number; text that is neither becomes 0, and the printer's
      // list decides in all cases.
      if (v <= 0) v = std::atoi(value.c_str());
      if (!ippContainsInteger(supported, v)) return bad;
      ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_ENUM, name.c_str(), v);
      return {};
    }
    case IPP_TAG_KEYWORD:
      if (!ippContainsString(supported, value.c_str())) return bad;
      ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, name.c_str(), nullptr, value.c_str());
      return {};
    default: return name + " is not an option of this printer.";
  }
}

// media and media-type: a media keyword as the printer lists it, else a
// media-col (a custom size, or a paper type).
std::string addMedia(ipp_t* request, ipp_t* printer, const char* media, const char* type) {
  if (!media && !type) return {};
  ipp_attribute_t* sizes = ippFindAttribute(printer, "media-supported", IPP_TAG_KEYWORD);
  if (type && !ippContainsString(ippFindAttribute(printer, "media-type-supported", IPP_TAG_KEYWORD), type)) {
    return std::string{"media-type="} + type + ": choose " + valuesOf(printer, "media-type") + ".";
  }
  // Parses standard names and custom sizes alike; null means the name gives no size.
  const pwg_media_t* size = media ? pwgMediaForPWG(media) : nullptr;
  // The custom_min_ and custom_max_ keywords in the list mark limits and are not sizes to choose,
  // so the prefix test keeps them from counting as listed.
  const bool listed = media && ippContainsString(sizes, media) && std::strncmp(media, "custom_m", 8);
  // An unlisted name is accepted only if it is a custom_ size that parses. A standard size the
  // printer does not list is refused even though its dimensions are known.
  if (media && !listed && (!size || std::strncmp(media, "custom_", 7))) {
    return std::string{"media="} + media + ": choose " + valuesOf(printer, "media") + ".";
  }
  // Goes out as a plain keyword; with a type as well, both go into media-col, so that the request
  // does not carry media and media-col together.
  if (listed && !type) {
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, media);
    return {};
  }
  ipp_t* col = ippNew();
  if (size) {
    ipp_t* dims = ippNew();
    // IPP and pwg_media_t both count in hundredths of a millimetre, so no conversion is needed:
    // 8.5 inches is 21590.
    ippAddInteger(dims, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", size->width);
    ippAddInteger(dims, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", size->length);
    ippAddCollection(col, IPP_TAG_ZERO, "media-size", dims);
    // The outer collection keeps its own reference, so this gives up just the local one; the same
    // holds for col below.
    ippDelete(dims);
  }
  if (type) ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-type", nullptr, type);
  ippAddCollection(request, IPP_TAG_JOB, "media-col", col);
  ippDelete(col);
  return {};
}

}  // namespace

// One path serves printer and system: the attribute names differ only in their prefix, as in
// printer-state-reasons and system-state-reasons, and statusLine words both.
int statusCommand(const char* base_name, int argc, char* argv[]) {
  PrinterArgs args;
  if (!parsePrinterArgs(base_name, "status", "d", argc, argv, &args)) return 1;
  // A printer's status, or the server's.
  Target target;
  if (args.printer) {
    std::optional<Target> printer = connectTarget(base_name, args);
    if (!printer) return 1;
    target = std::move(*printer);
  } else {
    target.http.reset(connectToServer(base_name));
    if (!target.http) return noServer(base_name);
    target.uri = "ipp://localhost/ipp/system";
    target.resource = "/ipp/system";
  }
  const char* prefix = args.printer ? "printer" : "system";
  IppHandle request{ippNewRequest(args.printer ? IPP_OP_GET_PRINTER_ATTRIBUTES : IPP_OP_GET_SYSTEM_ATTRIBUTES)};
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, args.printer ? "printer-uri" : "system-uri", nullptr,
               target.uri.c_str());
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  // Kept in named strings because the array of requested attributes below holds pointers into
  // them.
  const std::string state_name = std::string(prefix) + "-state";
  const std::string time_name = state_name + "-change-date-time";
  const std::string reasons_name = state_name + "-reasons";
  const char* requested[] = {state_name.c_str(), time_name.c_str(), reasons_name.c_str()};
  ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, requested);
  IppHandle response{cupsDoRequest(target.http.get(), request.release(), target.resource.c_str())};
  if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
    std::fprintf(stderr, "%s: %s%s%s%s\n", base_name, args.printer ? "printer '" : "", args.printer ? args.printer : "",
                 args.printer ? "': " : "", cupsLastErrorString());
    return 1;
  }
  const int state = ippGetInteger(ippFindAttribute(response.get(), state_name.c_str(), IPP_TAG_ENUM), 0);
  ipp_attribute_t* date = ippFindAttribute(response.get(), time_name.c_str(), IPP_TAG_DATE);
  // A missing date becomes 0, which statusLine leaves out.
  const time_t since = date ? ippDateToTime(ippGetDate(date, 0)) : 0;
  std::string reasons;
  ipp_attribute_t* list = ippFindAttribute(response.get(), reasons_name.c_str(), IPP_TAG_KEYWORD);
  for (int i = 0; i < ippGetCount(list); ++i) {
    const char* reason = ippGetString(list, i, nullptr);
    // "none" is IPP's keyword for no reason; skipping it keeps empty parentheses' worth of news
    // out of the line.
    if (!reason || !std::strcmp(reason, "none")) continue;
    if (!reasons.empty()) reasons += ", ";
    reasons += reason;
  }
  std::puts(statusLine(state, since, reasons).c_str());
  return 0;
}

// Lists what submitCommand would accept for the same printer, as both take their names from
// jobOptionNames and their values from the same attributes.
int optionsCommand(const char* base_name, int argc, char* argv[]) {
  PrinterArgs args;
  if (!parsePrinterArgs(base_name, "options", "du", argc, argv, &args)) return 1;
  std::optional<Target> target = connectTarget(base_name, args);
  if (!target) return 1;
  IppHandle printer = printerAttributes(base_name, *target);
  if (!printer) return 1;
  std::printf("Options of printer %s for '%s submit' (-o NAME=VALUE):\n", target->name.c_str(), base_name);
  std::printf("  -n COPIES (the same as -o copies=COPIES)\n");
  for (const std::string& name : jobOptionNames(printer.get())) {
    std::printf("  -o %s=%s (default %s)\n", name.c_str(), valuesOf(printer.get(), name).c_str(),
                defaultOf(printer.get(), name).c_str());
  }
  return 0;
}

int submitCommand(const char* base_name, int argc, char* argv[]) {
  PrinterArgs args;
  if (!parsePrinterArgs(base_name, "submit", "dunof", argc, argv, &args)) return 1;
  // With no file named, piped or redirected input is printed; a terminal is not read, so a bare
  // submit ends with an error and does not wait for typing.
  if (args.files.empty() && !isatty(0)) args.files.push_back("-");
  if (args.files.empty()) {
    std::fprintf(stderr, "%s: No files to print.\n", base_name);
    return 1;
  }
  std::optional<Target> target = connectTarget(base_name, args);
  if (!target) return 1;
  IppHandle printer = printerAttributes(base_name, *target);
  if (!printer) return 1;
  // Every option is checked before anything prints.
  IppHandle job_options{ippNew()};
  const char* media = nullptr;
  const char* type = nullptr;
  const char* job_name = nullptr;
  const char* format = nullptr;
  const std::vector<std::string> names = jobOptionNames(printer.get());
  // The pointers above are set to text inside args.options, so the loop must bind by reference and
  // the vector must not change until the last request is built.
  for (const auto& [name, value] : args.options) {
    if (name == "job-name") {
      job_name = value.c_str();
    } else if (name == "document-format") {
      format = value.c_str();
    } else if (std::find(names.begin(), names.end(), name) == names.end()) {
      std::fprintf(stderr, "%s: '%s' is not an option of printer %s; '%s options -d %s' lists them.\n", base_name,
                   name.c_str(), target->name.c_str(), base_name, target->name.c_str());
      return 1;
    } else if (ippFindAttribute(job_options.get(), name.c_str(), IPP_TAG_ZERO) ||
               (name == "media" && media) || (name == "media-type" && type)) {
      std::fprintf(stderr, "%s: %s is given twice.\n", base_name, name.c_str());
      return 1;
    } else {
      if (name == "media") media = value.c_str();
      if (name == "media-type") type = value.c_str();
      if (const std::string why = addOption(job_options.get(), printer.get(), name, value); !why.empty()) {
        std::fprintf(stderr, "%s: %s\n", base_name, why.c_str());
        return 1;
      }
    }
  }
  // Runs after the loop, when both values are known, so the order of the two options does not
  // matter.
  if (const std::string why = addMedia(job_options.get(), printer.get(), media, type); !why.empty()) {
    std::fprintf(stderr, "%s: %s\n", base_name, why.c_str());
    return 1;
  }
  // One Print-Job for each file, in order. The first failure ends the command, and jobs already
  // accepted from earlier files are not cancelled.
  for (const char* file : args.files) {
    const bool from_stdin = !std::strcmp(file, "-");
    const int fd = from_stdin ? 0 : ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "%s: Unable to open '%s': %s.\n", base_name, file, std::strerror(errno));
      return 1;
    }
    const char* slash = std::strrchr(file, '/');
    // The last part of the path: "labels/a.pdf" is sent as "a.pdf". It also names the job unless
    // job-name was given.
    const char* document = from_stdin ? "(stdin)" : slash ? slash + 1 : file;
    IppHandle request{ippNewRequest(IPP_OP_PRINT_JOB)};
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, target->uri.c_str());
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, job_name ? job_name : document);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "document-name", nullptr, document);
    if (format) ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, format);
    // Comes after the operation attributes, whose group IPP puts first. The 0 asks for real
    // copies, so job_options stays whole for the next file.
    ippCopyAttributes(request.get(), job_options.get(), 0, nullptr, nullptr);
    // Sends the document from fd after the request and frees the request, hence release().
    IppHandle response{cupsDoIORequest(target->http.get(), request.release(), target->resource.c_str(), fd, -1)};
    if (!from_stdin) ::close(fd);
    ipp_attribute_t* id = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER);
    // The id is tested first: a failed exchange gives no response, so no id, and the message is
    // then libcups' last error.
    if (!id || ippGetStatusCode(response.get()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
      std::fprintf(stderr, "%s: Unable to print '%s': %s\n", base_name, file, cupsLastErrorString());
      return 1;
    }
    // The printer's name and the job's id, as in "vk208-17", one line for each accepted file.
    std::printf("%s-%d\n", target->name.c_str(), ippGetInteger(id, 0));
  }
  return 0;
}

}  // namespace vk208::app
