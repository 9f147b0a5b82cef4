// vk208-bench: the whole-filter benchmark. Makes the standard inputs, runs
// the read floor and the filter in each halftoning method as whole processes
// (output to /dev/null), and prints per input and method the median CPU time
// per page, its ratio to the floor measured in the same run, and the peak
// resident memory.
//
//   vk208-bench [--runs N] [--quick] [--only NAME,...] [--cpu N] [--write-cost]
//               [--pipe] [--compare PATH]... [--work DIR] [--filter PATH]
//               [--floor PATH] [--ppd PATH] [--document FILE]...
//
// --only keeps the inputs of the given names; --cpu runs every process on
// that processor, away from the scheduler's moves; --write-cost runs each
// method once more with writes to standard output answered without a
// system call, and prints what the writes cost and the ratio without them;
// --pipe also runs every input through a pipe, as the CUPS chain hands it
// over (rows marked "pipe"), a feeder process writing it in; --compare
// runs another filter binary (an earlier build, say) in the same rounds and
// prints its rows marked "(compare N)", N counting the --compare options.
//
// The generated inputs are compressed ("RaS2") streams as libcups'
// compressed writer makes them, and uncompressed ("RaS3") ones, named
// "-raw", as Ghostscript in the CUPS chain and the Printer Application
// write them into the filter; the documents come as the CUPS chain makes
// them.
//
// CPU time is user plus system time of the child as wait4 reports it, so
// other load on the machine costs no time here; runs of the floor and of the
// methods are interleaved so that drift hits them alike.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/job_vocabulary.h"
#include "bench/inputs.h"

namespace vk208::bench {
namespace {

struct Options {
  int runs = 7;
  bool quick = false;
  int cpu = -1;
  bool writeCost = false;
  bool pipe = false;
  std::vector<std::string> compare;
  std::vector<std::string> only;
  std::string work = "bench-inputs";
  std::string filter = VK208_BENCH_FILTER;
  std::string floor = VK208_BENCH_FLOOR;
  std::string freeWrites = VK208_BENCH_FREE_WRITES;
  std::string ppd = VK208_SOURCE_DIR "/ppd/vk208.ppd";
  std::vector<std::string> documents = {VK208_SOURCE_DIR "/tests/fixtures/docs/photo-page.pdf",
                                        VK208_SOURCE_DIR "/tests/fixtures/docs/text-page.pdf"};
};

struct Input {
  std::string name;
  std::string path;
  unsigned pages = 0;
  int runs = 0;  // 0: the default count
  bool pipe = false;  // fed through a pipe rather than opened as a file
};

struct Method {
  const char* name;
  std::string_view option;  // ZpHalftonePattern choice; empty for the floor
};
constexpr Method kFloor{"floor", {}};
constexpr Method kMethods[] = {
    {"threshold", ppdChoice(kHalftoneOption, kHalftoneBinary)},
    {"dither", ppdChoice(kHalftoneOption, kHalftoneDither)},
    {"diffusion", ppdChoice(kHalftoneOption, kHalftoneErrorDiffusion)},
};

struct Sample {
  double cpuSeconds = 0;
  long maxRssKiB = 0;
  bool ok = false;
};

bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// Writes the file at `path` into `to` and exits: the other end of a pipe
// the measured process reads. Its time is its own, not the reader's.
[[noreturn]] void feed(const std::string& path, int to) {
  const int from = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) ::_exit(127);
  std::vector<char> chunk(std::size_t{64} << 10);
  for (;;) {
    const ssize_t n = ::read(from, chunk.data(), chunk.size());
    if (n <= 0) ::_exit(n == 0 ? 0 : 1);
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, chunk.data() + done, static_cast<std::size_t>(n - done));
      if (w <= 0) ::_exit(1);  // the reader stopped reading
      done += w;
    }
  }
}

// Runs argv with `input` on standard input (the file itself, or a pipe a
// feeder writes it into) and standard output on /dev/null, on processor
// `cpu` unless it is negative.
Sample runProcess(const std::vector<std::string>& args, const std::vector<std::string>& env, const Input& input,
                  int cpu) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int fromFeeder[2] = {-1, -1};
  pid_t feeder = -1;
  if (input.pipe) {
    if (::pipe2(fromFeeder, O_CLOEXEC) != 0) return {};
    feeder = ::fork();
    if (feeder < 0) return {};
    if (feeder == 0) {
      ::close(fromFeeder[0]);
      feed(input.path, fromFeeder[1]);
    }
    ::close(fromFeeder[1]);
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    if (input.pipe) {
      ::close(fromFeeder[0]);  // the feeder's write fails and it ends
      ::waitpid(feeder, nullptr, 0);
    }
    return {};
  }
  if (pid == 0) {
    const int in = input.pipe ? fromFeeder[0] : ::open(input.path.c_str(), O_RDONLY);
    const int null = ::open("/dev/null", O_WRONLY);
    if (in < 0 || null < 0) ::_exit(127);
    if (cpu >= 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(cpu, &set);
      if (::sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(126);
    }
    ::dup2(in, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (input.pipe) ::close(fromFeeder[0]);
  int status = 0;
  rusage usage{};
  const pid_t waited = ::wait4(pid, &status, 0, &usage);
  if (feeder > 0) ::waitpid(feeder, nullptr, 0);
  if (waited != pid) return {};
  Sample s;
  s.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  s.maxRssKiB = usage.ru_maxrss;
  s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return s;
}

unsigned countPages(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
  unsigned pages = 0;
  cups_page_header2_t header;
  std::vector<uint8_t> line;
  while (raster != nullptr && cupsRasterReadHeader2(raster, &header) != 0) {
    ++pages;
    line.resize(header.cupsBytesPerLine);
    for (uint32_t y = 0; y < header.cupsHeight; ++y) {
      if (cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine) == 0) break;
    }
  }
  if (raster != nullptr) cupsRasterClose(raster);
  ::close(fd);
  return pages;
}

// Generated inputs are kept in the work directory and made again only when
// their description changes.
std::optional<Input> generated(const Options& options, const std::string& name, const std::vector<PageSpec>& pages,
                               bool compressed) {
  std::string description = compressed ? "" : "uncompressed\n";
  for (const PageSpec& p : pages) {
    description += std::string(contentName(p.content)) + ":" + std::to_string(p.width) + "x" +
                   std::to_string(p.height) + ":seed=" + std::to_string(p.seed) + "\n";
  }
  const std::string path = options.work + "/" + name + ".ras";
  const std::string stamp = path + ".txt";
  std::string old;
  if (std::ifstream in(stamp); in) old.assign(std::istreambuf_iterator<char>(in), {});
  if (old != description || !exists(path)) {
    if (!writeRasterFile(path, pages, compressed)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return std::nullopt;
    }
    std::ofstream(stamp) << description;
  }
  return Input{name, path, static_cast<unsigned>(pages.size())};
}

std::vector<PageSpec> job(Content content, unsigned pages, uint32_t height = 3300) {
  std::vector<PageSpec> specs;
  for (unsigned k = 0; k < pages; ++k) specs.push_back(PageSpec{content, 2480, height, 0, kDotsPerInch, k + 1});
  return specs;
}

// A document through the real CUPS chain with this printer's PPD, or
// through Ghostscript's CUPS raster device when cupsfilter cannot.
std::optional<Input> rasterized(const Options& options, const std::string& document) {
  if (!exists(document)) {
    std::printf("# skipped %s: not found\n", document.c_str());
    return std::nullopt;
  }
  std::string base = document.substr(document.find_last_of('/') + 1);
  base = "doc-" + base.substr(0, base.find_last_of('.'));
  const std::string path = options.work + "/" + base + ".ras";
  const std::string quoted = "'" + document + "'";
  const std::string viaCups = "cupsfilter -m application/vnd.cups-raster -p '" + options.ppd + "' " + quoted + " > '" +
                              path + "' 2>/dev/null";
  const std::string viaGs = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=cups -dcupsColorSpace=3 -dcupsBitsPerColor=8 -r" +
                            std::to_string(kDotsPerInch) + " -sOutputFile='" + path + "' " + quoted + " 2>/dev/null";
  const char* how = "cupsfilter";
  if (std::system(viaCups.c_str()) != 0 || countPages(path) == 0) {
    how = "gs -sDEVICE=cups";
    if (std::system(viaGs.c_str()) != 0 || countPages(path) == 0) {
      std::printf("# skipped %s: neither cupsfilter nor Ghostscript rasterized it\n", document.c_str());
      return std::nullopt;
    }
  }
  Input input{base, path, countPages(path)};
  std::printf("# %s: %s, %u page(s)\n", base.c_str(), how, input.pages);
  return input;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::string machineName() {
  std::string cpu = "unknown CPU";
  if (std::ifstream in("/proc/cpuinfo"); in) {
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("model name", 0) == 0) {
        cpu = line.substr(line.find(':') + 2);
        break;
      }
    }
  }
  utsname u{};
  ::uname(&u);
  return std::string(u.nodename) + ", " + cpu + ", " + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " CPUs, " +
         u.sysname + " " + u.release;
}

int usage(const char* self) {
  std::fprintf(stderr,
               "Usage: %s [--runs N] [--quick] [--only NAME,...] [--cpu N] [--write-cost] [--pipe] "
               "[--compare PATH]... [--work DIR] [--filter PATH] [--floor PATH] [--ppd PATH] [--document FILE]...\n",
               self);
  return 2;
}

int run(int argc, char** argv) {
  Options options;
  bool documentsGiven = false;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    const bool hasValue = k + 1 < argc;
    if (arg == "--runs" && hasValue) {
      options.runs = std::max(1, std::atoi(argv[++k]));
    } else if (arg == "--quick") {
      options.quick = true;
    } else if (arg == "--compare" && hasValue) {
      options.compare.push_back(argv[++k]);
    } else if (arg == "--write-cost") {
      options.writeCost = true;
    } else if (arg == "--pipe") {
      options.pipe = true;
    } else if (arg == "--cpu" && hasValue) {
      options.cpu = std::atoi(argv[++k]);
    } else if (arg == "--only" && hasValue) {
      for (std::string list = argv[++k]; !list.empty();) {
        const std::size_t comma = list.find(',');
        options.only.push_back(list.substr(0, comma));
        list = comma == std::string::npos ? "" : list.substr(comma + 1);
      }
    } else if (arg == "--work" && hasValue) {
      options.work = argv[++k];
    } else if (arg == "--filter" && hasValue) {
      options.filter = argv[++k];
    } else if (arg == "--floor" && hasValue) {
      options.floor = argv[++k];
    } else if (arg == "--ppd" && hasValue) {
      options.ppd = argv[++k];
    } else if (arg == "--document" && hasValue) {
      if (!documentsGiven) options.documents.clear();
      documentsGiven = true;
      options.documents.push_back(argv[++k]);
    } else {
      return usage(argv[0]);
    }
  }
  if (options.quick) options.runs = std::min(options.runs, 3);
  ::mkdir(options.work.c_str(), 0755);

  std::vector<Input> inputs;
  const auto wanted = [&](const std::string& name) {
    return options.only.empty() || std::find(options.only.begin(), options.only.end(), name) != options.only.end();
  };
  const auto add = [&](std::optional<Input> input, int runs = 0) {
    if (!input) return;
    input->runs = runs;
    inputs.push_back(*input);
  };
  const auto make = [&](const std::string& name, const std::vector<PageSpec>& pages, int runs = 0,
                        bool compressed = true) {
    if (wanted(name)) add(generated(options, name, pages, compressed), runs);
  };
  make("photo", job(Content::kPhoto, 1));
  make("text", job(Content::kText, 1));
  make("blank", job(Content::kBlank, 1));
  make("photo-raw", job(Content::kPhoto, 1), 0, false);
  make("text-raw", job(Content::kText, 1), 0, false);
  if (!options.quick) {
    make("photo-x10", job(Content::kPhoto, 10));
    make("text-x10", job(Content::kText, 10));
    make("blank-x10", job(Content::kBlank, 10));
    make("photo-raw-x10", job(Content::kPhoto, 10), 0, false);
  }
  for (const std::string& document : options.documents) {
    std::string base = document.substr(document.find_last_of('/') + 1);
    if (wanted("doc-" + base.substr(0, base.find_last_of('.')))) add(rasterized(options, document));
  }
  // The tallest page that is printed whole: the memory bound.
  make("photo-29900", job(Content::kPhoto, 1, 29900), std::min(options.runs, 3));
  if (options.pipe) {
    for (std::size_t i = 0, files = inputs.size(); i < files; ++i) {
      Input piped = inputs[i];
      piped.pipe = true;
      inputs.push_back(piped);
    }
  }

  std::printf("# machine: %s\n", machineName().c_str());
  std::printf("# filter: %s\n", options.filter.c_str());
  for (std::size_t k = 0; k < options.compare.size(); ++k) {
    std::printf("# compared with %zu: %s\n", k + 1, options.compare[k].c_str());
  }
  std::printf("# runs: %d (median), CPU = user + system time of the process\n", options.runs);

  const std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  const std::vector<std::string> freeWritesEnv = {"PATH=/usr/bin:/bin", "LD_PRELOAD=" + options.freeWrites};
  struct Result {
    std::vector<double> cpu;
    long maxRssKiB = 0;
    bool failed = false;
  };
  constexpr std::size_t kMethodCount = std::size(kMethods);
  // Column 0 the floor, then the methods, then the methods without writes,
  // then the methods of each filter compared with.
  const std::size_t columns = 1 + (2 + options.compare.size()) * kMethodCount;
  std::vector<std::vector<Result>> results(inputs.size(), std::vector<Result>(columns));
  for (int r = 0; r < options.runs; ++r) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const Input& input = inputs[i];
      if (input.runs != 0 && r >= input.runs) continue;
      for (std::size_t c = 0; c < columns; ++c) {
        const bool withoutWrites = c > kMethodCount && c <= 2 * kMethodCount;
        const std::size_t compared = c > 2 * kMethodCount ? (c - 1) / kMethodCount - 1 : 0;  // 1, 2, ...
        if (withoutWrites && !options.writeCost) continue;
        std::vector<std::string> args = {options.floor};
        if (c > 0) {
          const Method& method = kMethods[(c - 1) % kMethodCount];
          args = {compared > 0 ? options.compare[compared - 1] : options.filter, "1", "bench", "bench", "1",
                  std::string(kHalftoneOption.ppd) + "=" + std::string(method.option)};
        }
        const Sample s = runProcess(args, withoutWrites ? freeWritesEnv : env, input, options.cpu);
        Result& result = results[i][c];
        result.failed = result.failed || !s.ok;
        result.cpu.push_back(s.cpuSeconds);
        result.maxRssKiB = std::max(result.maxRssKiB, s.maxRssKiB);
      }
    }
  }

  std::printf("\n%-18s %-4s %5s  %-10s %10s %8s %9s", "input", "from", "pages", "method", "ms/page", "x floor",
              "peak MiB");
  if (options.writeCost) std::printf(" %10s %15s", "writes ms", "x w/o writes");
  std::printf("\n");
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const Input& input = inputs[i];
    const char* from = input.pipe ? "pipe" : "file";
    const double pages = std::max(1U, input.pages);
    const double floorPerPage = median(results[i][0].cpu) / pages;
    const auto ratio = [&](double perPage) { return floorPerPage > 0 ? perPage / floorPerPage : 0.0; };
    for (std::size_t c = 0; c <= kMethodCount; ++c) {
      const Result& result = results[i][c];
      const double perPage = median(result.cpu) / pages;
      std::printf("%-18s %-4s %5u  %-10s %10.2f %8.2f %9.1f", c == 0 ? input.name.c_str() : "", from, input.pages,
                  c == 0 ? kFloor.name : kMethods[c - 1].name, perPage * 1e3, ratio(perPage),
                  static_cast<double>(result.maxRssKiB) / 1024.0);
      if (options.writeCost && c > 0) {
        const double without = median(results[i][c + kMethodCount].cpu) / pages;
        std::printf(" %10.2f %15.2f", (perPage - without) * 1e3, ratio(without));
      }
      std::printf("%s\n", result.failed ? "  FAILED" : "");
    }
    for (std::size_t k = 0; k < options.compare.size(); ++k) {
      for (std::size_t m = 0; m < kMethodCount; ++m) {
        const Result& result = results[i][1 + (2 + k) * kMethodCount + m];
        const double perPage = median(result.cpu) / pages;
        std::printf("%-18s %-4s %5u  %-10s %10.2f %8.2f %9.1f   (compare %zu)%s\n", "", from, input.pages,
                    kMethods[m].name, perPage * 1e3, ratio(perPage), static_cast<double>(result.maxRssKiB) / 1024.0,
                    k + 1, result.failed ? "  FAILED" : "");
      }
    }
  }
  return 0;
}

}  // namespace
}  // namespace vk208::bench

int main(int argc, char** argv) { return vk208::bench::run(argc, argv); }
