/*
 * Writes a job's command line, environment and parsed CUPS options into one diagnostic file, with
 * secrets replaced by kMask. outputFilterParam drives it: it checks the debug mode, opens the
 * file, runs the three out_fd_ section writers in turn and closes the file. They mask text before
 * writing it: isSecretName decides by name whether a whole value goes, and maskUriPasswords
 * removes passwords inside URIs from what remains. The options argument appears twice, once as raw
 * text masked by maskOptionsArgument and once as cupsParseOptions splits it.
 */
#include "debug/filter_param.h"

#include <cups/cups.h>
#include <fcntl.h>

#include <memory>
#include <new>

#include "debug/debug_log.h"
#include "debug/debug_files.h"
#include "debug/debug_mode.h"

namespace vk208 {

namespace {

constexpr std::string_view kSchemeSeparator = "://";
constexpr std::string_view kSecretPrefix = "AUTH_";
constexpr std::string_view kSecretParts[] = {"PASSWORD", "PASSWD", "SECRET", "TOKEN"};

// The blanks cupsParseOptions treats as separators.
bool isOptionSpace(char c) { return c == ' ' || c == '\f' || c == '\n' || c == '\r' || c == '\t' || c == '\v'; }

bool isSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// Maps ASCII letters only, so name matching does not change with the locale.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (upper(a[k]) != upper(b[k])) return false;
  }
  return true;
}

bool containsIgnoringCase(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
    if (equalsIgnoringCase(text.substr(at, part.size()), part)) return true;
  }
  return false;
}

// A URI's authority ends at the first '/', '?' or '#'; blanks end it too, since
// no URI holds one and the texts here are often lists of words.
bool endsAuthority(char c) { return c == '/' || c == '?' || c == '#' || isOptionSpace(c); }

void writeText(int fd, std::string_view text) {
  if (!text.empty()) (void)writeFully(fd, text.data(), text.size());
}

// cupsFreeOptions needs the number of options along with the array, so the deleter carries the
// count for unique_ptr.
struct OptionsFree {
  int count;
  void operator()(cups_option_t* options) const { cupsFreeOptions(count, options); }
};

}  // namespace

// The prefix counts only at the start of a name, the other words anywhere in it, all without
// regard to case: "auth_user" and "db_password_file" are secret, "OAUTH_ID" is not.
bool isSecretName(std::string_view name) {
  if (name.size() >= kSecretPrefix.size() && equalsIgnoringCase(name.substr(0, kSecretPrefix.size()), kSecretPrefix)) {
    return true;
  }
  for (std::string_view part : kSecretParts) {
    if (containsIgnoringCase(name, part)) return true;
  }
  return false;
}

std::string maskUriPasswords(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  // An authority cannot hold "://" (it ends at '/'), so the password spans
  // found below never overlap and come in text order.
  for (std::size_t sep = text.find(kSchemeSeparator); sep != std::string_view::npos;
       sep = text.find(kSchemeSeparator, sep + 1)) {
    // Without a scheme character directly in front, "://" does not begin a URI and is left as
    // ordinary text.
    if (sep == 0 || !isSchemeChar(text[sep - 1])) continue;
    const std::size_t authority = sep + kSchemeSeparator.size();
    std::size_t authorityEnd = authority;
    while (authorityEnd < text.size() && !endsAuthority(text[authorityEnd])) ++authorityEnd;
    // The last '@' ends the user-info, so a password with a stray '@' in it is
    // masked whole rather than in part.
    const std::string_view authorityText = text.substr(authority, authorityEnd - authority);
    const std::size_t at = authorityText.rfind('@');
    if (at == std::string_view::npos) continue;
    // The first colon ends the user name, so later colons belong to the password. The search stops
    // before the '@', which keeps a port such as ":631" from being taken for one.
    const std::size_t colon = authorityText.substr(0, at).find(':');
    // A user name alone, or one with an empty password as in "bob:@host", has nothing to mask.
    if (colon == std::string_view::npos || colon + 1 == at) continue;
    const std::size_t passwordStart = authority + colon + 1;
    out.append(text.substr(copied, passwordStart - copied));
    out.append(kMask);
    // Points at the '@' itself, so the next append carries on with it.
    copied = authority + at;
  }
  out.append(text.substr(copied));
  return out;
}

std::string maskEnvironmentEntry(std::string_view entry) {
  const std::size_t equals = entry.find('=');
  if (equals != std::string_view::npos && isSecretName(entry.substr(0, equals))) {
    // Keeps the name and '=' to show that the variable was set; an empty value is masked as well.
    // An entry without '=' is handled as plain text.
    std::string masked(entry.substr(0, equals + 1));
    masked.append(kMask);
    return maskUriPasswords(masked);
  }
  return maskUriPasswords(entry);
}

std::string maskOptionsArgument(std::string_view options) {
  // Walks the text with the grammar of cupsParseOptions: "name=value" or a
  // bare boolean name, separated by blanks; a value runs to the next blank
  // outside quotes ('...' or "...") and braces ({...}), a backslash escapes
  // the next character. Only the value spans are needed, not the values.
  std::string out;
  // Everything before this offset is already in out, either copied or replaced by kMask, so text
  // outside the masked spans keeps its exact spelling.
  std::size_t copied = 0;
  std::size_t end = options.size();
  std::size_t p = 0;
  while (p < end && isOptionSpace(options[p])) ++p;
  // Braces around the whole list are skipped for the walk only. Shortening end keeps the closing
  // one out of the last value, while the final append, which works on options itself, still copies
  // it.
  if (p < end && options[p] == '{') {
    ++p;
    if (end > p && options[end - 1] == '}') --end;
  }
  while (p < end) {
    const std::size_t nameStart = p;
    while (p < end && !isOptionSpace(options[p]) && options[p] != '=') ++p;
    if (p == nameStart) break;
    const std::string_view name = options.substr(nameStart, p - nameStart);
    while (p < end && isOptionSpace(options[p])) ++p;
    // A word with no '=' after it is a bare boolean; p already stands at the next name, where the
    // loop goes on.
    if (p >= end || options[p] != '=') continue;
    ++p;
    const std::size_t valueStart = p;
    // Each pass takes one piece of the value: a comma, a quoted part, a braced part or a plain
    // run. Pieces that touch form one value, and a blank between them ends it.
    while (p < end && !isOptionSpace(options[p])) {
      const char c = options[p];
      if (c == ',') {
        ++p;
      } else if (c == '\'' || c == '"') {
        ++p;
        while (p < end && options[p] != c) {
          // Steps onto the escaped character so that an escaped quote does not close the part. The
          // bound keeps p from passing end when a backslash comes last.
          if (options[p] == '\\' && p + 1 < end) ++p;
          ++p;
        }
        if (p < end) ++p;
      } else if (c == '{') {
        // Counts nesting, so blanks and inner pairs stay within the value: for "{a {b} c}" depth
        // goes 1, 2, 1, 0, and p stops just after the last brace. An unclosed brace runs to the
        // end.
        for (int depth = 0; p < end; ++p) {
          if (options[p] == '{') {
            ++depth;
          } else if (options[p] == '}') {
            if (--depth == 0) {
              ++p;
              break;
            }
          } else if (options[p] == '\\' && p + 1 < end) {
            ++p;
          }
        }
      } else {
        // Once a plain run has begun only a blank ends it; commas, quotes and braces inside are
        // ordinary characters.
        while (p < end && !isOptionSpace(options[p])) {
          if (options[p] == '\\' && p + 1 < end) ++p;
          ++p;
        }
      }
    }
    // For "PASSWORD='a b' sides=one" valueStart is 9 and p is 14, so the quotes go with the value
    // and copying resumes at the blank before "sides".
    if (p > valueStart && isSecretName(name)) {
      out.append(options.substr(copied, valueStart - copied));
      out.append(kMask);
      copied = p;
    }
    while (p < end && isOptionSpace(options[p])) ++p;
  }
  out.append(options.substr(copied));
  // Runs last to catch URI passwords in values whose option name gives no hint of a secret.
  return maskUriPasswords(out);
}

int out_fd_commandlineArguments(int fd, int argc, char** argv) {
  if (argc <= 0 || argv == nullptr) return -1;
  try {
    for (int i = 0; i < argc; ++i) {
      (void)writeFormatted(fd, "Command line Argument: argv[%d] = ", i);
      if (argv[i] == nullptr) {
        writeText(fd, "NULL");
      } else if (i == kOptionsArgument) {
        // This argument alone is a list of name=value pairs, so it needs masking by option name as
        // well as by URI.
        writeText(fd, maskOptionsArgument(argv[i]));
      } else {
        writeText(fd, maskUriPasswords(argv[i]));
      }
      writeText(fd, "\n");
    }
  } catch (const std::bad_alloc&) {
    // The rest of the section is lost; nothing unmasked is written instead.
  }
  return 0;
}

int out_fd_environmentVariables(int fd, char** envp) {
  if (envp == nullptr) return -1;
  try {
    for (int i = 0; envp[i] != nullptr; ++i) {
      (void)writeFormatted(fd, "Environment Variable: envp[%d] = ", i);
      writeText(fd, maskEnvironmentEntry(envp[i]));
      writeText(fd, "\n");
    }
  } catch (const std::bad_alloc&) {
  }
  return 0;
}

int out_fd_cupsOpions(int fd, int argc, char** argv) {
  if (argc <= 0 || argv == nullptr) return -1;
  // Only an array that holds argument 5 is read there.
  if (argc <= kOptionsArgument) return 0;
  cups_option_t* parsed = nullptr;
  const int count = cupsParseOptions(argv[kOptionsArgument], 0, &parsed);
  // Takes ownership at once, so the array is freed on each way out, including when masking runs
  // out of memory.
  const std::unique_ptr<cups_option_t, OptionsFree> options(parsed, OptionsFree{count});
  if (options == nullptr) return 0;
  try {
    for (int i = 0; i < count; ++i) {
      const cups_option_t& option = options.get()[i];
      writeText(fd, "CUPS Opion KEY   : ");
      // A bare word becomes an option name when parsed, so a URI given without "name=" arrives
      // here and needs masking too.
      writeText(fd, maskUriPasswords(option.name));
      writeText(fd, "\n");
      writeText(fd, "CUPS Opion VALUE : ");
      writeText(fd, isSecretName(option.name) ? std::string(kMask) : maskUriPasswords(option.value));
      writeText(fd, "\n");
    }
  } catch (const std::bad_alloc&) {
  }
  return 0;
}

// The three out_log_ functions apply the first argument check of their out_fd_ counterparts and
// return its result without writing anything.
int out_log_commandlineArguments(int argc, char** argv) { return (argc <= 0 || argv == nullptr) ? -1 : 0; }

int out_log_environmentVariables(char** envp) { return envp == nullptr ? -1 : 0; }

int out_log_cupsOpions(int argc, char** argv) { return (argc <= 0 || argv == nullptr) ? -1 : 0; }

int outputFilterParam(int argc, char** argv, char** envp) {
  if (getDebugMode() < kDebugOn) return 0;
  std::string dir;
  if (const int result = copyDebugPath(&dir); result != 0) return result;
  const std::string path = debugFileName(kFilterParamBaseName);
  int fd = -1;
  // The default mode, kLogFileMode, makes this file readable by everyone, so anything added to the
  // sections must be masked before it is written.
  if (open_logFile2(path.c_str(), &fd, O_RDWR, true) != 0) return -1;
  // Section results are ignored, so one that is skipped or cut short does not keep the others out
  // of the file. A negative argc gets past this test but is refused by the section itself.
  if (argc != 0 && argv != nullptr) (void)out_fd_commandlineArguments(fd, argc, argv);
  if (envp != nullptr) (void)out_fd_environmentVariables(fd, envp);
  if (argc != 0 && argv != nullptr) (void)out_fd_cupsOpions(fd, argc, argv);
  (void)close_logFile(fd);
  return 0;
}

}  // namespace vk208
