#include "app/resources/resources.h"

#include "app/resources/embedded.h"

namespace vk208::app {
namespace {

std::string_view text(std::span<const unsigned char> bytes) {
  // The bytes are UTF-8 text; char may alias them.
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::span<const unsigned char> printerIcon(IconSize size) {
  switch (size) {
    case IconSize::Small: return embedded::icon48();
    case IconSize::Medium: return embedded::icon128();
    case IconSize::Large: return embedded::icon512();
  }
  return {};
}

std::span<const StringsFile> stringsFiles() {
  // A table at namespace scope would call into other files during dynamic
  // initialisation, in no set order; built on first use it cannot.
  static const std::array<StringsFile, 9> files{{
      {"en", "/vk208-en.strings", text(embedded::stringsEn())},
      {"de", "/vk208-de.strings", text(embedded::stringsDe())},
      {"es", "/vk208-es.strings", text(embedded::stringsEs())},
      {"fr", "/vk208-fr.strings", text(embedded::stringsFr())},
      {"it", "/vk208-it.strings", text(embedded::stringsIt())},
      {"ja", "/vk208-ja.strings", text(embedded::stringsJa())},
      {"nb-NO", "/vk208-nb-NO.strings", text(embedded::stringsNbNo())},
      {"pl", "/vk208-pl.strings", text(embedded::stringsPl())},
      {"tr", "/vk208-tr.strings", text(embedded::stringsTr())},
  }};
  return files;
}

}  // namespace vk208::app
