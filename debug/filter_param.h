// The filter parameter dump: in the debug modes, "filterParam_<job>_<ticks>.log"
// in the debug directory receives the command-line arguments, the environment
// and the job options parsed from argument 5, one value per line.
//
// The file is readable by every user, so secrets are masked as "****": the
// password of the user-info of any URI ("scheme://user:password@host"), and
// the value of every environment variable or job option whose name is secret
// (isSecretName). Everything else is written as it stands.
#pragma once

#include <string>
#include <string_view>

namespace vk208 {

inline constexpr std::string_view kFilterParamBaseName = "filterParam";
inline constexpr std::string_view kMask = "****";
inline constexpr int kOptionsArgument = 5;

// 0 when diagnostics are off or the dump was written; -1 when the dump file
// cannot be created (the run must stop then).
int outputFilterParam(int argc, char** argv, char** envp);

// One section each. -1 when argc is 0 or the array is null, else 0.
int out_fd_commandlineArguments(int fd, int argc, char** argv);
int out_fd_environmentVariables(int fd, char** envp);  // -1 only for a null array
// Parses argv[5]; the section is empty when argc does not reach it.
int out_fd_cupsOpions(int fd, int argc, char** argv);

// The same argument checks and results as their out_fd_ counterparts; they
// write nothing.
int out_log_commandlineArguments(int argc, char** argv);
int out_log_environmentVariables(char** envp);
int out_log_cupsOpions(int argc, char** argv);

// A name that begins with "AUTH_" or contains "PASSWORD", "PASSWD", "SECRET"
// or "TOKEN", in any letter case (CUPS spells its own "job-password").
bool isSecretName(std::string_view name);

// The text with the password of every "scheme://user:password@host" user-info
// replaced by "****"; a user-info without a password, or with an empty one,
// stays as it is.
std::string maskUriPasswords(std::string_view text);

// "NAME=value" with the value masked when NAME is secret, then the URI rule.
std::string maskEnvironmentEntry(std::string_view entry);

// A job options argument with the value of every secret option masked, the
// option boundaries found as cupsParseOptions finds them; then the URI rule.
std::string maskOptionsArgument(std::string_view options);

}  // namespace vk208
