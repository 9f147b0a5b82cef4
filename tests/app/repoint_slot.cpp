// A library preloaded into the app by tests/app/app_binding.sh: before main,
// it points libpappl's relocated slots for one function (VK208_REPOINT) back
// at libpappl's own definition, as a libpappl that binds its calls to itself
// would have them. The app's start-up check must then refuse to serve.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

namespace {

void repoint(const link_map& map, const char* name, void* target) {
  const auto base = map.l_addr;
  const auto at = [&](ElfW(Addr) value) { return value < base ? value + base : value; };
  const ElfW(Sym)* symbols = nullptr;
  const char* strings = nullptr;
  std::span<const ElfW(Rela)> tables[2];
  ElfW(Addr) rela = 0, jmprel = 0;
  std::size_t rela_size = 0, jmprel_size = 0;
  for (const ElfW(Dyn)* entry = map.l_ld; entry->d_tag != DT_NULL; ++entry) {
    switch (entry->d_tag) {
      case DT_SYMTAB: symbols = reinterpret_cast<const ElfW(Sym)*>(at(entry->d_un.d_ptr)); break;
      case DT_STRTAB: strings = reinterpret_cast<const char*>(at(entry->d_un.d_ptr)); break;
      case DT_RELA: rela = at(entry->d_un.d_ptr); break;
      case DT_RELASZ: rela_size = entry->d_un.d_val; break;
      case DT_JMPREL: jmprel = at(entry->d_un.d_ptr); break;
      case DT_PLTRELSZ: jmprel_size = entry->d_un.d_val; break;
      default: break;
    }
  }
  if (!symbols || !strings) return;
  tables[0] = {reinterpret_cast<const ElfW(Rela)*>(rela), rela ? rela_size / sizeof(ElfW(Rela)) : 0};
  tables[1] = {reinterpret_cast<const ElfW(Rela)*>(jmprel), jmprel ? jmprel_size / sizeof(ElfW(Rela)) : 0};
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  for (const auto& table : tables) {
    for (const ElfW(Rela)& entry : table) {
      const auto symbol = static_cast<std::size_t>(entry.r_info >> 32);
      if (symbol == 0 || std::strcmp(strings + symbols[symbol].st_name, name) != 0) continue;
      auto* slot = reinterpret_cast<void**>(base + entry.r_offset);
      // Read-only after relocation (RELRO): writable for the one store.
      void* first = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(slot) & ~(page - 1));
      if (mprotect(first, page, PROT_READ | PROT_WRITE) != 0) std::abort();
      *slot = target;
      mprotect(first, page, PROT_READ);
    }
  }
}

__attribute__((constructor)) void repointNamed() {
  const char* name = std::getenv("VK208_REPOINT");
  void* pappl = name ? dlopen("libpappl.so.1", RTLD_LAZY | RTLD_NOLOAD) : nullptr;
  if (!pappl) return;
  link_map* map = nullptr;
  if (dlinfo(pappl, RTLD_DI_LINKMAP, &map) == 0 && map) {
    // libpappl's own definition, past the executable's.
    if (void* own = dlsym(pappl, name)) repoint(*map, name, own);
  }
  dlclose(pappl);
}

}  // namespace
