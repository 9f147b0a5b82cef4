#include "app/pdf_document.h"

#include <fcntl.h>
#include <unistd.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

namespace vk208::app {
namespace {

void open(QPDF& pdf, const std::string& path, const std::string* password) {
  pdf.setSuppressWarnings(true);
  pdf.processFile(path.c_str(), password ? password->c_str() : "");
}

}  // namespace

PdfFacts inspectPdf(const std::string& path, const std::string* password) {
  PdfFacts facts;
  try {
    QPDF pdf;
    open(pdf, path, password);
    facts.access = PdfAccess::kOpen;
    facts.encrypted = pdf.isEncrypted();
    facts.pages = static_cast<int>(QPDFPageDocumentHelper(pdf).getAllPages().size());
  } catch (const QPDFExc& e) {
    if (e.getErrorCode() == qpdf_e_password) {
      facts.access = password ? PdfAccess::kWrongPassword : PdfAccess::kNeedsPassword;
      facts.encrypted = true;
    }
  } catch (const std::exception&) {
  }
  return facts;
}

std::string writePdfPages(const std::string& path, const std::string* password, std::span<const int> order,
                          const std::string& to) {
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return "Unable to create " + to + ": " + std::strerror(errno) + ".";
  FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    ::close(fd);
    return std::string{"Unable to write the pages: "} + std::strerror(errno) + ".";
  }
  bool handed = false;  // the writer closes the file
  try {
    QPDF in;
    open(in, path, password);
    const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(in).getAllPages();
    QPDF out;
    out.setSuppressWarnings(true);
    out.emptyPDF();
    for (int page : order) {
      if (page < 1 || static_cast<std::size_t>(page) > pages.size()) continue;
      // A page added again is copied by qpdf, sharing its content.
      out.addPage(pages[static_cast<std::size_t>(page) - 1].getObjectHandle(), false);
    }
    QPDFWriter writer(out);
    writer.setOutputFile(to.c_str(), file, true);
    handed = true;
    writer.setPreserveEncryption(false);
    writer.write();
  } catch (const std::exception& e) {
    if (!handed) std::fclose(file);
    ::unlink(to.c_str());
    return std::string{"The PDF's pages could not be copied: "} + e.what();
  }
  return {};
}

}  // namespace vk208::app
