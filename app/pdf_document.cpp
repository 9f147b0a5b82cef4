#include "app/pdf_document.h"

#include <fcntl.h>
#include <unistd.h>

// qpdf's C interface: its C++ headers do not build with every compiler
// this project supports (clang with libstdc++ 12 in C++20).
#include <qpdf/qpdf-c.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <type_traits>

namespace vk208::app {
namespace {

struct QpdfCleanup {
  void operator()(qpdf_data qpdf) const { qpdf_cleanup(&qpdf); }
};
using Qpdf = std::unique_ptr<std::remove_pointer_t<qpdf_data>, QpdfCleanup>;

Qpdf quietQpdf() {
  Qpdf qpdf{qpdf_init()};
  qpdf_set_suppress_warnings(qpdf.get(), QPDF_TRUE);
  return qpdf;
}

// Errors are what stops a call; warnings (a repaired file) are not.
bool failed(qpdf_data qpdf, QPDF_ERROR_CODE code) { return (code & QPDF_ERRORS) != 0 || qpdf_has_error(qpdf); }

std::string errorText(qpdf_data qpdf) {
  const qpdf_error error = qpdf_get_error(qpdf);
  const char* text = error ? qpdf_get_error_full_text(qpdf, error) : nullptr;
  return text ? text : "unknown error";
}

}  // namespace

PdfFacts inspectPdf(const std::string& path, const std::string* password) {
  PdfFacts facts;
  Qpdf qpdf = quietQpdf();
  if (failed(qpdf.get(), qpdf_read(qpdf.get(), path.c_str(), password ? password->c_str() : ""))) {
    const qpdf_error error = qpdf_get_error(qpdf.get());
    if (error && qpdf_get_error_code(qpdf.get(), error) == qpdf_e_password) {
      facts.access = password ? PdfAccess::kWrongPassword : PdfAccess::kNeedsPassword;
      facts.encrypted = true;
    }
    return facts;
  }
  facts.encrypted = qpdf_is_encrypted(qpdf.get()) == QPDF_TRUE;
  const int pages = qpdf_get_num_pages(qpdf.get());
  if (pages < 0 || qpdf_has_error(qpdf.get())) return facts;
  facts.access = PdfAccess::kOpen;
  facts.pages = pages;
  return facts;
}

std::string writePdfPages(const std::string& path, const std::string* password, std::span<const int> order,
                          const std::string& to) {
  // Made here, so that it is the job's alone (qpdf keeps the mode of a file
  // it overwrites).
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return "Unable to create " + to + ": " + std::strerror(errno) + ".";
  ::close(fd);
  auto fail = [&](qpdf_data qpdf) {
    ::unlink(to.c_str());
    return "The PDF's pages could not be copied: " + errorText(qpdf);
  };
  Qpdf in = quietQpdf();
  if (failed(in.get(), qpdf_read(in.get(), path.c_str(), password ? password->c_str() : ""))) return fail(in.get());
  const int pages = qpdf_get_num_pages(in.get());
  if (pages < 0) return fail(in.get());
  Qpdf out = quietQpdf();
  if (failed(out.get(), qpdf_empty_pdf(out.get()))) return fail(out.get());
  for (int page : order) {
    if (page < 1 || page > pages) continue;
    // A page added again is copied by qpdf, sharing its content.
    const qpdf_oh handle = qpdf_get_page_n(in.get(), static_cast<std::size_t>(page) - 1);
    if (failed(out.get(), qpdf_add_page(out.get(), in.get(), handle, QPDF_FALSE))) return fail(out.get());
  }
  if (failed(out.get(), qpdf_init_write(out.get(), to.c_str()))) return fail(out.get());
  qpdf_set_preserve_encryption(out.get(), QPDF_FALSE);
  if (failed(out.get(), qpdf_write(out.get()))) return fail(out.get());
  return {};
}

}  // namespace vk208::app
