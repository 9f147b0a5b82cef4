// What the app reads of a PDF itself, before its converters do: whether it
// opens (with the job's document-password, when it is encrypted), how many
// pages it has, and a copy of it holding just the pages a job prints, in
// the order and number it prints them, no longer encrypted.
#pragma once

#include <span>
#include <string>

namespace vk208::app {

enum class PdfAccess {
  kOpen,           // readable, with the password given if any
  kNeedsPassword,  // encrypted, and no password was given
  kWrongPassword,  // encrypted, and the password given does not open it
  kUnreadable,     // not a PDF this reader can read; the converters say why
};

struct PdfFacts {
  PdfAccess access = PdfAccess::kUnreadable;
  int pages = 0;
  bool encrypted = false;
};

// `password` is nullptr for none.
PdfFacts inspectPdf(const std::string& path, const std::string* password);

// Writes to `to` (a new file, mode 0600) a PDF of the document's pages in
// `order` (1-based; a page may repeat). Empty on success, else why not.
std::string writePdfPages(const std::string& path, const std::string* password, std::span<const int> order,
                          const std::string& to);

}  // namespace vk208::app
