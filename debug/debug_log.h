// Free-form diagnostics: a debug log file in the debug directory, messages to
// the system log or to a descriptor, and hexadecimal memory dumps. Also the
// printf-style writer that every diagnostic text file of the filter shares.
// Nothing here reports a failure; a log that cannot be written costs only the
// output.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vk208 {

inline constexpr std::size_t kFormatBufferSize = 1024;
inline constexpr std::size_t kMemoryDumpBytesPerLine = 16;
inline constexpr std::string_view kDebugLogBaseName = "debugLog";

// Creates "debugLog_<job>_<ticks>.log" in the debug directory, in the two
// debug modes only and only when no debug log is open yet.
void output_logfile_open();
void output_logfile_close();

// One line in the debug log, of any length; nothing when no log is open.
[[gnu::format(printf, 1, 2)]] void output_log(const char* format, ...);

// -1 for a null out, else 0 with the descriptor (0 when no log is open).
int getDebugLogFileFd(int* fd);

// A level above 0 suppresses the output. debugLog sends the message to the
// system log at LOG_ERR; debugLogFd writes it and "\n" to fd. Bytes of the
// message that are not valid UTF-8 are sent as "?".
[[gnu::format(printf, 2, 3)]] void debugLog(int level, const char* format, ...);
[[gnu::format(printf, 3, 4)]] void debugLogFd(int level, int fd, const char* format, ...);

// 16 bytes per line as 32 lower-case hex digits. memoryCheck (system log)
// ends an input whose length is a multiple of 16 with one empty message;
// memoryCheckFd never writes an empty line.
void memoryCheck(int level, const uint8_t* bytes, std::size_t count);
void memoryCheckFd(int level, int fd, const uint8_t* bytes, std::size_t count);

// Formats into a 1024-byte buffer and writes the text with one write; a longer
// text is formatted again into a heap buffer of its own length, so it is
// written whole (cut to 1023 bytes only when that buffer cannot be had).
// Returns the byte count written, or -1 when the format fails or the write
// fails.
[[gnu::format(printf, 2, 0)]] long vwriteFormatted(int fd, const char* format, va_list args);
[[gnu::format(printf, 2, 3)]] long writeFormatted(int fd, const char* format, ...);

// The whole formatted text in *out; false when the format fails or the heap
// is exhausted.
[[gnu::format(printf, 2, 0)]] bool vformatText(std::string* out, const char* format, va_list args);

// The text with every byte that is not part of a well-formed UTF-8 sequence
// (stray continuation bytes, cut or overlong sequences, surrogates, code
// points above U+10FFFF) replaced by "?".
std::string utf8WithReplacement(std::string_view text);

}  // namespace vk208
