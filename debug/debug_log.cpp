/*
 * Turns printf-style messages and raw bytes into text lines for the debug log file, a caller's
 * descriptor or the system log. The level-based functions share two workers, in which a negative
 * descriptor selects the system log, so the public descriptor versions turn negative values away
 * first. The debug log is one shared descriptor: output_log writes nothing until
 * output_logfile_open has succeeded, and nothing again after output_logfile_close. Formatting
 * tries a stack buffer first and goes to the heap only for longer text.
 */
#include "debug/debug_log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <new>

#include "debug/debug_files.h"
#include "debug/debug_mode.h"
#include "base/alloc.h"
#include "base/fd.h"

namespace vk208 {

namespace {

// The open debug log, from output_logfile_open to output_logfile_close.
Fd gDebugLog;

constexpr std::string_view kNewline = "\n";
constexpr char kReplacement = '?';
constexpr std::array<char, 16> kHexDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                             '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
// Two digits per byte and the terminating NUL.
constexpr std::size_t kHexLineSize = 2 * kMemoryDumpBytesPerLine + 1;
static_assert(kHexLineSize == 33);

void writeText(int fd, std::string_view text) {
  if (!text.empty()) (void)writeFully(fd, text.data(), text.size());
}

// Length of the well-formed UTF-8 sequence starting at text[at], 0 if none.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length;
  // The second byte's range is narrowed for the leads that would otherwise
  // admit overlong forms (E0, F0), surrogates (ED) or values past U+10FFFF (F4).
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  // Leads 80 to BF are continuation bytes, and C0 and C1 could only start overlong forms, so they
  // match no branch and end in the return of 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before the reads below: a sequence cut off by the end of the text would otherwise be
  // read past its end. The sum may equal the size, when the sequence is the last one.
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(at + k) < 0x80 || byte(at + k) > 0xBF) return 0;
  }
  return length;
}

// Shared by debugLog and debugLogFd. The message is formatted completely before anything is sent,
// so a failed format leaves no partial line.
[[gnu::format(printf, 3, 0)]] void vdebugLogTo(int level, int fd, const char* format, va_list args) {
  if (level > 0 || format == nullptr) return;
  try {
    std::string message;
    if (!vformatText(&message, format, args)) return;
    const std::string bytes = utf8WithReplacement(message);
    if (fd < 0) {
      // The precision of "%.*s" is an int, so a longer size is capped rather than converted to a
      // wrong or negative value.
      const int length = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
      ::syslog(LOG_ERR, "%.*s", length, bytes.data());
    } else {
      writeText(fd, bytes);
      writeText(fd, kNewline);
    }
  } catch (const std::bad_alloc&) {
    // A message that cannot be held costs only the message.
  }
}

// fd < 0 means the system log, where an empty line is still a message.
void memoryCheckTo(int level, int fd, const uint8_t* bytes, std::size_t count) {
  if (level > 0 || bytes == nullptr) return;
  std::array<char, kHexLineSize> line{};
  std::size_t used = 0;
  const auto emit = [&] {
    line[used] = '\0';
    if (fd < 0) {
      ::syslog(LOG_ERR, "%s", line.data());
    } else {
      writeText(fd, std::string_view(line.data(), used));
      writeText(fd, kNewline);
    }
  };
  for (std::size_t i = 0; i < count; ++i) {
    line[used++] = kHexDigits[bytes[i] >> 4];
    line[used++] = kHexDigits[bytes[i] & 0x0F];
    if (used == 2 * kMemoryDumpBytesPerLine) {
      emit();
      used = 0;
    }
    // With 20 bytes, the first 16 go out above and the last 4 here as 8 digits. With 32 bytes,
    // both lines have already gone and used is 0, so only the system log gets a further, empty
    // message. A count of 0 never enters the loop and emits nothing.
    if (i + 1 == count && (fd < 0 || used > 0)) emit();
  }
}

}  // namespace

bool vformatText(std::string* out, const char* format, va_list args) {
  if (out == nullptr || format == nullptr) return false;
  std::array<char, kFormatBufferSize> buffer{};
  va_list again;
  // The first vsnprintf uses up args, so a second pass over the same arguments needs its own copy,
  // taken beforehand.
  va_copy(again, args);
  const int length = std::vsnprintf(buffer.data(), buffer.size(), format, args);
  bool ok = length >= 0;
  try {
    // length excludes the terminating NUL: 1023 characters still fit the 1024-byte buffer, while
    // 1024 take the heap path.
    if (ok && static_cast<std::size_t>(length) < buffer.size()) {
      out->assign(buffer.data(), static_cast<std::size_t>(length));
    } else if (ok) {
      // The extra byte gives vsnprintf room for its NUL; the resize below drops it from the text
      // again.
      out->assign(static_cast<std::size_t>(length) + 1, '\0');
      ok = std::vsnprintf(out->data(), out->size(), format, again) == length;
      out->resize(static_cast<std::size_t>(length));
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  va_end(again);
  return ok;
}

long vwriteFormatted(int fd, const char* format, va_list args) {
  if (format == nullptr) return -1;
  std::array<char, kFormatBufferSize> buffer{};
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(buffer.data(), buffer.size(), format, args);
  long written = -1;
  if (length >= 0 && static_cast<std::size_t>(length) < buffer.size()) {
    written = writeFully(fd, buffer.data(), static_cast<std::size_t>(length));
  } else if (length >= 0) {
    const std::size_t size = static_cast<std::size_t>(length) + 1;
    if (std::unique_ptr<uint8_t[]> whole = tryMakeBuffer(size)) {
      (void)std::vsnprintf(reinterpret_cast<char*>(whole.get()), size, format, again);
      written = writeFully(fd, whole.get(), static_cast<std::size_t>(length));
    } else {
      // The first pass left the buffer full and NUL-terminated, so all but its last byte is text.
      written = writeFully(fd, buffer.data(), buffer.size() - 1);
    }
  }
  va_end(again);
  return written;
}

long writeFormatted(int fd, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const long written = vwriteFormatted(fd, format, args);
  va_end(args);
  return written;
}

std::string utf8WithReplacement(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = utf8SequenceLength(text, at);
    if (length == 0) {
      out += kReplacement;
      ++at;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

void output_logfile_open() {
  const int mode = getDebugMode();
  if (gDebugLog || (mode != kDebugOn && mode != kDebugNoSend)) return;
  std::string dir;
  // debugFileName gives an empty name when there is no debug directory, so that case ends here;
  // dir itself is not used further.
  if (copyDebugPath(&dir) != 0) return;
  const std::string path = debugFileName(kDebugLogBaseName);
  int fd = -1;
  if (open_logFile2(path.c_str(), &fd, O_RDWR, true) != 0) return;
  Fd log{fd};
  // getDebugLogFileFd answers 0 for "no log"; a log that landed on a closed
  // standard input moves to another descriptor, so that it is told apart.
  if (log.get() == 0) {
    // Takes the lowest free descriptor from 1 upwards, keeping close-on-exec set.
    log = Fd{::fcntl(log.get(), F_DUPFD_CLOEXEC, 1)};
    if (!log) return;
  }
  gDebugLog = std::move(log);
}

void output_logfile_close() { gDebugLog.reset(); }

void output_log(const char* format, ...) {
  // Checked before formatting, so calls cost almost nothing while no log is open. Unlike
  // debugLogFd, the text is written as formatted, without UTF-8 replacement.
  if (!gDebugLog) return;
  va_list args;
  va_start(args, format);
  const long written = vwriteFormatted(gDebugLog.get(), format, args);
  va_end(args);
  // A format that fails produces no line at all, not an empty one.
  if (written >= 0) writeText(gDebugLog.get(), kNewline);
}

int getDebugLogFileFd(int* fd) {
  if (fd == nullptr) return -1;
  *fd = gDebugLog ? gDebugLog.get() : 0;
  return 0;
}

void debugLog(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vdebugLogTo(level, -1, format, args);
  va_end(args);
}

void debugLogFd(int level, int fd, const char* format, ...) {
  // A negative descriptor would route the message to the system log.
  if (fd < 0) return;
  va_list args;
  va_start(args, format);
  vdebugLogTo(level, fd, format, args);
  va_end(args);
}

void memoryCheck(int level, const uint8_t* bytes, std::size_t count) { memoryCheckTo(level, -1, bytes, count); }

void memoryCheckFd(int level, int fd, const uint8_t* bytes, std::size_t count) {
  if (fd < 0) return;
  memoryCheckTo(level, fd, bytes, count);
}

}  // namespace vk208
