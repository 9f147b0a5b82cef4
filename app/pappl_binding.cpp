/*
 * Checks in the running process that the dynamic linker has tied the executable and libpappl
 * together as the app needs, and ends the process if not. bindingProblem walks the table of
 * replaced functions, comparing what the linker exports, what the library's relocation slots hold
 * and what lies behind each wrapper, then looks up the private functions. It reads linker state
 * without loading libraries, and the first problem found is the one reported. At run time,
 * nextDefinition gives wrappers the function behind them, and inPappl tells whether a code address
 * belongs to libpappl.
 */
#include "app/pappl_binding.h"

#include "app/pappl_private.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <cups/file.h>
#include <cups/http.h>
#include <cups/ipp.h>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <pappl/pappl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <vector>
#include <string>
#include <string_view>

namespace vk208::app {
namespace {

// Serves as the name for dlopen, as the exact file name in papplCode and as a substring of the
// path in privateCallProblem, so all three depend on this spelling.
constexpr const char* kPappl = "libpappl.so.1";

// A function the executable defines in place of a library's.
struct Replacement {
  // The name as the dynamic symbol table has it; it is matched whole against the names in the
  // library's relocations.
  const char* name;
  // The address expected in the library's slots and from dlsym.
  const void* own;
  // It calls the definition it stands in front of (next()).
  bool wraps;
  // The library whose calls must reach it.
  const char* caller = kPappl;
};

// Gives functions of any signature one pointer type, so they fit one table and compare directly
// with what dlsym returns.
template <typename Function>
const void* address(Function* function) {
  return reinterpret_cast<const void*>(function);
}

// Every function the executable replaces, by the file that does.
const Replacement kReplacements[] = {
    // app/pappl_shims.cpp
    {"sethostname", address(&sethostname), false},
    {"avahi_client_set_host_name", address(&avahi_client_set_host_name), false},
    {"cupsFileOpen", address(&cupsFileOpen), true},
    {"avahi_service_browser_new", address(&avahi_service_browser_new), true},
    {"avahi_record_browser_new", address(&avahi_record_browser_new), true},
    {"avahi_entry_group_add_service_strlst", address(&avahi_entry_group_add_service_strlst), true},
    {"papplDeviceIsSupported", address(&papplDeviceIsSupported), true},
    {"papplPrinterCreate", address(&papplPrinterCreate), true},
    {"_papplJobCreate", address(&_papplJobCreate), true},
    {"ippAddInteger", address(&ippAddInteger), true},
    {"papplPrinterSetGeoLocation", address(&papplPrinterSetGeoLocation), true},
    {"ippAddStrings", address(&ippAddStrings), true},
    {"ippCreateRequestedArray", address(&ippCreateRequestedArray), true},
    {"papplClientIsAuthorized", address(&papplClientIsAuthorized), true},
    {"_papplJobCopyDocumentData", address(&_papplJobCopyDocumentData), false},
    {"_papplJobProcess", address(&_papplJobProcess), true},
    // app/pappl_l10n.cpp
    {"_papplLocLoadAll", address(&_papplLocLoadAll), true},
    // app/ipp_gate.cpp
    {"ippNewResponse", address(&ippNewResponse), true},
    {"_papplSystemProcessIPP", address(&_papplSystemProcessIPP), true},
    {"_papplPrinterProcessIPP", address(&_papplPrinterProcessIPP), true},
    {"_papplJobProcessIPP", address(&_papplJobProcessIPP), true},
    // app/web_guard.cpp
    {"papplClientGetCSRFToken", address(&papplClientGetCSRFToken), false},
    {"papplClientIsValidForm", address(&papplClientIsValidForm), false},
    {"papplClientHTMLAuthorize", address(&papplClientHTMLAuthorize), true},
    {"_papplPrinterWebHome", address(&_papplPrinterWebHome), true},
    {"papplClientGetForm", address(&papplClientGetForm), true},
    {"httpWrite2", address(&httpWrite2), true},
    {"httpWriteResponse", address(&httpWriteResponse), true},
    {"papplJobGetName", address(&papplJobGetName), true},
    {"papplJobGetUsername", address(&papplJobGetUsername), true},
    // app/client_limits.cpp
    {"_papplClientRun", address(&_papplClientRun), true},
    {"_papplClientDelete", address(&_papplClientDelete), true},
    {"_papplClientProcessHTTP", address(&_papplClientProcessHTTP), true},
    {"httpUpdate", address(&httpUpdate), true},
    {"_papplClientProcessIPP", address(&_papplClientProcessIPP), true},
    // app/state_file.cpp
    {"cupsFilePutConf", address(&cupsFilePutConf), true},
    {"cupsFileWrite", address(&cupsFileWrite), true},
    {"papplJobOpenFile", address(&papplJobOpenFile), true},
    {"ippReadFile", address(&ippReadFile), true},
    {"ippWriteFile", address(&ippWriteFile), true},
};

// The private functions of libpappl the app calls (app/pappl_private.h).
constexpr const char* kPrivateCalls[] = {
    "_papplJobFilterJPEG",      "_papplDeviceAddNetworkSchemes", "_papplDeviceAddUSBScheme",
    "_papplJobCopyAttributesNoLock", "_papplJobSubmitFile",     "_papplJobSetState",
    "_papplSystemConfigChanged", "_papplPrinterCheckJobs",
};

// "in libpappl.so.1": the library that defines a function.
std::string definer(const void* function) {
  // Used for messages, so a failed lookup gives a word and not an error. A path such as
  // /usr/lib/libpappl.so.1 gives "in libpappl.so.1"; without a slash, rfind gives npos, npos + 1
  // wraps to 0 and the whole name stays.
  Dl_info info{};
  if (!function || !dladdr(function, &info) || !info.dli_fname || !*info.dli_fname) return "elsewhere";
  const std::string_view path{info.dli_fname};
  return "in " + std::string{path.substr(path.rfind('/') + 1)};
}

// A loaded library's dynamic section, as the dynamic linker relocated it.
struct Library {
  // The load offset: added to an address from the file, it gives the address in this process.
  ElfW(Addr) base = 0;
  const ElfW(Sym)* symbols = nullptr;
  const char* strings = nullptr;
  // Rela entries carry an explicit addend and Rel entries do not. Which kind is used depends on
  // the platform, so both are kept and an absent table is an empty span.
  std::span<const ElfW(Rela)> rela;
  std::span<const ElfW(Rel)> rel;
  std::span<const ElfW(Rela)> plt_rela;
  std::span<const ElfW(Rel)> plt_rel;
  // Set when the linker fills all slots at load time, which decides how replacementProblem reads a
  // slot pointing back into the library.
  bool bind_now = false;
};

std::optional<Library> loaded(const char* soname) {
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so the check cannot
  // bring in a copy that the app does not use.
  void* handle = dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) return std::nullopt;
  link_map* map = nullptr;
  const bool found = dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_ld;
  // Gives back the reference dlopen just added. The map stays usable, as whatever had loaded the
  // library before still holds it.
  dlclose(handle);
  if (!found) return std::nullopt;
  Library library;
  library.base = map->l_addr;
  // glibc relocates the entries that hold addresses in place; other
  // loaders leave them as offsets from the base.
  const auto at = [&](ElfW(Addr) value) { return value < library.base ? value + library.base : value; };
  ElfW(Addr) rela = 0, rel = 0, jmprel = 0;
  std::size_t rela_size = 0, rel_size = 0, jmprel_size = 0;
  ElfW(Sxword) jmprel_kind = DT_RELA;
  // Entries may come in any order, so addresses and sizes are gathered first and paired into spans
  // after the loop.
  for (const ElfW(Dyn)* entry = map->l_ld; entry->d_tag != DT_NULL; ++entry) {
    switch (entry->d_tag) {
      case DT_SYMTAB: library.symbols = reinterpret_cast<const ElfW(Sym)*>(at(entry->d_un.d_ptr)); break;
      case DT_STRTAB: library.strings = reinterpret_cast<const char*>(at(entry->d_un.d_ptr)); break;
      case DT_RELA: rela = at(entry->d_un.d_ptr); break;
      case DT_RELASZ: rela_size = entry->d_un.d_val; break;
      case DT_REL: rel = at(entry->d_un.d_ptr); break;
      case DT_RELSZ: rel_size = entry->d_un.d_val; break;
      case DT_JMPREL: jmprel = at(entry->d_un.d_ptr); break;
      case DT_PLTRELSZ: jmprel_size = entry->d_un.d_val; break;
      case DT_PLTREL: jmprel_kind = static_cast<ElfW(Sxword)>(entry->d_un.d_val); break;
      // Immediate binding can be stated by this entry or by a bit in either flags entry; one of
      // them is enough, hence the |= below.
      case DT_BIND_NOW: library.bind_now = true; break;
      case DT_FLAGS: library.bind_now |= (entry->d_un.d_val & DF_BIND_NOW) != 0; break;
      case DT_FLAGS_1: library.bind_now |= (entry->d_un.d_val & DF_1_NOW) != 0; break;
      default: break;
    }
  }
  // Without both tables no relocation can be matched to a name, so the library counts as
  // unreadable.
  if (!library.symbols || !library.strings) return std::nullopt;
  // The tables may overlap (the PLT's within the others): a slot counted
  // twice is still the one slot.
  library.rela = {reinterpret_cast<const ElfW(Rela)*>(rela), rela ? rela_size / sizeof(ElfW(Rela)) : 0};
  library.rel = {reinterpret_cast<const ElfW(Rel)*>(rel), rel ? rel_size / sizeof(ElfW(Rel)) : 0};
  // The PLT has a single table, and DT_PLTREL tells which of the two layouts its entries use. Read
  // with the wrong one, the entry size and count would be off.
  if (jmprel_kind == DT_RELA) {
    library.plt_rela = {reinterpret_cast<const ElfW(Rela)*>(jmprel), jmprel ? jmprel_size / sizeof(ElfW(Rela)) : 0};
  } else {
    library.plt_rel = {reinterpret_cast<const ElfW(Rel)*>(jmprel), jmprel ? jmprel_size / sizeof(ElfW(Rel)) : 0};
  }
  return library;
}

// The symbol a relocation names (ELF64_R_SYM or ELF32_R_SYM).
constexpr std::size_t symbolIndex(decltype(ElfW(Rela){}.r_info) info) {
  // The index sits above the relocation type: 64-bit 0x500000007 is symbol 5 of type 7, and 32-bit
  // 0x507 is the same pair.
  return static_cast<std::size_t>(sizeof(void*) == 8 ? info >> 32 : info >> 8);
}

// What the library's relocations for one symbol hold.
struct Slots {
  // Zero means that no relocation names the symbol, so the library's calls to it do not go through
  // the linker.
  int count = 0;
  const void* other = nullptr;  // a slot not holding the replacement
};

// Adds to slots and does not reset it, so one Slots can gather several tables. Entry is Rela or
// Rel; the fields read here exist in both.
template <typename Entry>
void collect(const Library& library, std::span<const Entry> entries, std::string_view name, const void* own,
             Slots& slots) {
  for (const Entry& entry : entries) {
    const std::size_t symbol = symbolIndex(entry.r_info);
    // Index 0 means the relocation names no symbol, as with those that merely adjust an address.
    if (symbol == 0 || name != library.strings + library.symbols[symbol].st_name) continue;
    // Reads the slot's present content in memory, which is where a call through it would go now.
    const void* target = *reinterpret_cast<const void* const*>(library.base + entry.r_offset);
    ++slots.count;
    // Keeps the first mismatch, enough to name a culprit; later ones do not replace it.
    if (target != own && !slots.other) slots.other = target;
  }
}

// The libraries read so far, by soname (one, libpappl, in practice).
using Libraries = std::map<std::string, std::optional<Library>, std::less<>>;

// The checks go from the outside in: the executable exports its function, the library is readable,
// it has slots for the name, those slots lead to the replacement, and a wrapper has something to
// call. Each relies on the ones before, so the order also decides which reason is given.
std::string replacementProblem(const Replacement& replacement, Libraries& libraries) {
  const char* library_name = replacement.caller;
  const std::string_view soname{library_name};
  const std::string callers = std::string{soname.substr(0, soname.find(".so"))} + "'s calls to " + replacement.name;
  // RTLD_DEFAULT searches in the linker's global order, which starts with the executable, so an
  // exported replacement is found before any library's function.
  void* exported = dlsym(RTLD_DEFAULT, replacement.name);
  if (exported != replacement.own) {
    return std::string{"this program does not export its replacement of "} + replacement.name +
           " (built with -fvisibility=hidden?): calls to it reach the one " + definer(exported) + ".";
  }
  auto known = libraries.find(library_name);
  // A failed read is stored too, so the library is not tried again for the next replacement.
  if (known == libraries.end()) known = libraries.emplace(library_name, loaded(library_name)).first;
  const std::optional<Library>& library = known->second;
  if (!library) return std::string{library_name} + " is not loaded, or its dynamic section cannot be read.";
  Slots slots;
  // A function may be called through the PLT and also have its address taken, which uses different
  // tables, so all four feed the same count.
  collect(*library, library->rela, replacement.name, replacement.own, slots);
  collect(*library, library->rel, replacement.name, replacement.own, slots);
  collect(*library, library->plt_rela, replacement.name, replacement.own, slots);
  collect(*library, library->plt_rel, replacement.name, replacement.own, slots);
  if (slots.count == 0) {
    return callers + " stay inside it and never reach this program's replacement (a PAPPL built with "
                     "-Bsymbolic-functions, -fno-semantic-interposition or LTO?).";
  }
  if (slots.other) {
    // Bound lazily, a slot points into the library's own PLT until the
    // first call, which the dynamic linker then resolves as dlsym did.
    Dl_info info{};
    // The excuse holds only under lazy binding and for an address inside this same library. With
    // immediate binding the slots are already final, so such an address is the library's own
    // definition.
    const bool unresolved = !library->bind_now && dladdr(slots.other, &info) &&
                            reinterpret_cast<ElfW(Addr)>(info.dli_fbase) == library->base;
    if (!unresolved) {
      return callers + " do not reach this program's replacement but the one " + definer(slots.other) + ".";
    }
  }
  if (replacement.wraps) {
    void* real = dlsym(RTLD_NEXT, replacement.name);
    // Finding the replacement itself here would make the wrapper call itself without end.
    if (!real || real == replacement.own) {
      return std::string{"no library defines "} + replacement.name + ", which this program's replacement calls.";
    }
  }
  return {};
}

// dlsym on a handle also searches that library's dependencies, so the file that holds the address
// is checked as well as the name.
std::string privateCallProblem(void* pappl, const char* name) {
  void* function = dlsym(pappl, name);
  Dl_info info{};
  void* entry = nullptr;
  if (!function || !dladdr1(function, &info, &entry, RTLD_DL_SYMENT) || !info.dli_fname ||
      !std::strstr(info.dli_fname, kPappl)) {
    return std::string{"libpappl has no function "} + name + ", which this program calls.";
  }
  const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
  // The low four bits of st_info are the symbol type: 0x12 is a global function (2) and passes,
  // 0x11 is a global data object (1) and is refused.
  if (symbol && (symbol->st_info & 0xf) != STT_FUNC) {
    return std::string{"libpappl's "} + name + " is not a function, which this program calls as one.";
  }
  return {};
}

}  // namespace

// Searches afresh on each call. RTLD_NEXT starts after the object containing this code, so it must
// stay in the executable with the replacements to skip them.
void* nextDefinition(const char* name) {
  void* definition = dlsym(RTLD_NEXT, name);
  if (!definition) {
    std::fprintf(stderr, "vk208-printer-app: PAPPL %s is needed: no library defines %s, which this program calls.\n",
                 VK208_PAPPL_VERSION, name);
    // Leaves at once, without exit handlers or static destructors, since a replacement can be
    // called at any point and has nothing to return to.
    std::_Exit(1);
  }
  return definition;
}

std::string bindingProblem() {
  // Shared by the whole loop, so a library's dynamic section is read once and not for each
  // replacement.
  Libraries libraries;
  for (const Replacement& replacement : kReplacements) {
    if (std::string why = replacementProblem(replacement, libraries); !why.empty()) return why;
  }
  void* pappl = dlopen(kPappl, RTLD_LAZY | RTLD_NOLOAD);
  if (!pappl) return std::string{kPappl} + " is not loaded.";
  std::string why;
  for (const char* name : kPrivateCalls) {
    why = privateCallProblem(pappl, name);
    // Leaves the loop and not the function, so that the handle is closed on failure too.
    if (!why.empty()) break;
  }
  dlclose(pappl);
  return why;
}

namespace {

// The address ranges of libpappl's executable segments, found once.
struct CodeRange {
  // Half-open: begin belongs to the range and end does not.
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
};

std::vector<CodeRange> papplCode() {
  std::vector<CodeRange> ranges;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        const std::string_view path{info->dlpi_name ? info->dlpi_name : ""};
        const std::string_view leaf = path.substr(path.rfind('/') + 1);
        // Returning 0 moves on to the next loaded object; the 1 below ends the walk once libpappl
        // has been handled.
        if (leaf != kPappl) return 0;
        auto& found = *static_cast<std::vector<CodeRange>*>(data);
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          // Return addresses lie in executable segments, so the library's data is left out.
          if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X)) continue;
          // Segment addresses are relative to the load address: 0x7f0000000000 with p_vaddr 0x3000
          // and p_memsz 0x5000 covers 0x7f0000003000 up to, but not including, 0x7f0000008000.
          const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
          found.push_back({begin, begin + segment.p_memsz});
        }
        return 1;
      },
      &ranges);
  return ranges;
}

}  // namespace

bool inPappl(const void* address) {
  // Filled on the first call, with concurrent first calls waiting for it. The list is not
  // refreshed, so libpappl must be loaded by then; otherwise every later answer is false.
  static const std::vector<CodeRange> ranges = papplCode();
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  for (const CodeRange& range : ranges) {
    if (at >= range.begin && at < range.end) return true;
  }
  return false;
}

double requireBinding() {
  // A steady clock keeps the measured time right even if the system time is changed meanwhile.
  const auto start = std::chrono::steady_clock::now();
  if (const std::string why = bindingProblem(); !why.empty()) {
    std::fprintf(stderr, "vk208-printer-app: PAPPL %s is needed: %s\n", VK208_PAPPL_VERSION, why.c_str());
    // Unlike nextDefinition, this ends through std::exit, so exit handlers and static destructors
    // still run.
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace vk208::app
