// Documents read into the job's spool file by the app instead of by PAPPL
// 1.3, which printed a PWG or Apple raster while the client sent it, but
// only when the printer was idle by a check it did not hold (clients
// sending at the same time got "busy" and aborted jobs, or printed over
// each other into one device), and waited for a silent client of any other
// format for ever. Every job waits its turn in PAPPL's queue (also while the
// printer is stopped), in the order the jobs came. A raster's job joins the
// queue with its first bytes and prints through the raster job filter
// (app/raster_job.h) while the rest arrives: its file is read as it grows,
// so the first page prints as soon as it is in, and a raster sent while
// another job prints is received into its file meanwhile. Other formats
// join the queue once whole (their converters need the whole file). A
// client that stops sending is dropped after the client timeout: a raster's
// whole pages still print and its job ends aborted with the reason, any
// other document is refused. A document that cannot be spooled (a full
// disk) is refused with an IPP error, its job aborted with the reason and
// nothing of it kept.
#pragma once

#include <pappl/pappl.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>

namespace vk208::app {

inline constexpr int kDefaultClientTimeout = 30;  // seconds

// Set once before the server runs (server option client-timeout).
void setClientTimeout(int seconds);

// In place of PAPPL's _papplJobCopyDocumentData: reads the document into
// the job's spool file, answers the request and submits the job.
void spoolDocument(pappl_client_t* client, pappl_job_t* job);

// Why the spooled document of the job is not the client's whole document
// (the client went silent, the disk was full), or empty.
std::string spoolProblem(pappl_job_t* job);

// A document still arriving while its job prints: how much of its spool
// file is written, and whether more will come.
class Upload {
 public:
  explicit Upload(std::uint64_t expected) : expected_(expected) {}
  void wrote(std::size_t bytes);
  // No more bytes will come.
  void end();
  // Waits until more than `offset` bytes are written or the upload is
  // over; true when there are more bytes to read.
  bool waitBeyond(std::uint64_t offset);
  // The length the client gave for the document; 0 when it gave none.
  std::uint64_t expected() const { return expected_; }

 private:
  std::mutex mutex_;
  std::condition_variable more_;
  std::uint64_t written_ = 0;
  bool ended_ = false;
  std::uint64_t expected_;
};

// The job's upload while its client still sends; nothing once the document
// is whole.
std::shared_ptr<Upload> uploadOf(pappl_job_t* job);

// A job's spool file read as it grows: at the end of what is written so
// far, it waits for more (after `before_wait`, which hands on what was read)
// until the upload is over.
struct SpoolFile {
  int fd = -1;
  std::shared_ptr<Upload> upload;
  std::function<void()> before_wait;
  std::uint64_t offset = 0;

  // Up to `size` bytes; 0 at the document's end.
  ssize_t read(unsigned char* to, std::size_t size);
  bool rewind();
};

}  // namespace vk208::app
