#include "app/request_text.h"

#include "base/text.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace vk208::app {
namespace {

// PAPPL's loader reads the state file a line at a time into 2048 bytes: a
// longer line is cut, its rest read as a line of its own; one of exactly
// 2047 leaves its line break for an empty line.
constexpr std::size_t kStateLineMax = 2046;
// What PAPPL's Create-Printer takes, and the longest printer-id.
constexpr std::size_t kPrinterNameMax = 127;
constexpr std::size_t kPrinterIdDigits = 10;

constexpr std::size_t limitOf(TextKind kind) {
  switch (kind) {
    case TextKind::Name:
    case TextKind::Token:
    case TextKind::Keyword:
    case TextKind::Mime:
      return 255;
    case TextKind::Short:
      return 63;
    case TextKind::Text:
    case TextKind::TextLines:
    case TextKind::Uri:
    case TextKind::Octets:
    case TextKind::Form:
      return 1023;
  }
  return 0;
}

constexpr bool needsUtf8(TextKind kind) {
  return kind == TextKind::Name || kind == TextKind::Text || kind == TextKind::TextLines || kind == TextKind::Form;
}

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Well-formed UTF-8: no stray continuation byte, overlong form, surrogate
// or code point past U+10FFFF.
bool isUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t length = 0;
    char32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xc2 && c <= 0xdf) {
      length = 2;
      code = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      length = 3;
      code = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      length = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    if (i + length > s.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(s[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = (code << 6) | (next & 0x3f);
    }
    if ((length == 3 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff))) ||
        (length == 4 && (code < 0x10000 || code > 0x10ffff))) {
      return false;
    }
    i += length;
  }
  return true;
}

// type "/" subtype, each an RFC 2045 token, then any ";" parameters.
bool isMediaType(std::string_view s) {
  constexpr std::string_view kToken =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&'*+-.^_`{|}~";
  const std::size_t slash = s.find('/');
  if (slash == 0 || slash == std::string_view::npos) return false;
  const std::size_t end = std::min(s.find(';'), s.size());
  if (end == slash + 1) return false;
  return s.substr(0, slash).find_first_not_of(kToken) == std::string_view::npos &&
         s.substr(slash + 1, end - slash - 1).find_first_not_of(kToken) == std::string_view::npos;
}

// What clients that check responses (ipptool, CUPS) take as a uri value:
// a printer whose geo-location or contact failed this was refused by them.
bool isUri(std::string_view s) {
  const std::string uri{s};
  char scheme[64], user[256], host[256], resource[1024];
  int port = 0;
  return httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, user, sizeof user, host,
                         sizeof host, &port, resource, sizeof resource) >= HTTP_URI_STATUS_OK;
}

// The length of a value in PAPPL's option lines, where \ and " take two.
std::size_t quotedLength(std::string_view s) {
  std::size_t n = s.size();
  for (char c : s) n += c == '\\' || c == '"';
  return n;
}

// The syntax of an attribute's values, or false when they are not strings
// (or are binary, outside the groups whose octetStrings PAPPL may save).
bool kindOf(ipp_tag_t tag, ipp_tag_t group, std::string_view name, TextKind* kind) {
  switch (tag) {
    case IPP_TAG_NAME:
    case IPP_TAG_NAMELANG:
      *kind = TextKind::Name;
      return true;
    case IPP_TAG_TEXT:
    case IPP_TAG_TEXTLANG:
    case IPP_TAG_RESERVED_STRING:
      // A vCard's lines end in CR LF, one value for all of them: what PAPPL
      // itself returns in printer-contact-col and splits when it is set.
      *kind = name == "contact-vcard" ? TextKind::TextLines : TextKind::Text;
      return true;
    case IPP_TAG_KEYWORD:
    case IPP_TAG_MEMBERNAME:
      *kind = TextKind::Token;
      return true;
    case IPP_TAG_MIMETYPE:
      *kind = TextKind::Mime;
      return true;
    case IPP_TAG_CHARSET:
    case IPP_TAG_LANGUAGE:
    case IPP_TAG_URISCHEME:
      *kind = TextKind::Short;
      return true;
    case IPP_TAG_URI:
      *kind = TextKind::Uri;
      return true;
    case IPP_TAG_STRING:
      // A printer's vendor default set as an octetString is saved as its
      // text; elsewhere (document-password, notify-user-data) octets are
      // the client's own and never reach the file.
      *kind = TextKind::Octets;
      return group == IPP_TAG_PRINTER || group == IPP_TAG_SYSTEM;
    default:
      return false;
  }
}

std::string attributesProblem(ipp_t* ipp, ipp_tag_t outer_group, const std::string& prefix);

std::string valueProblem(const std::string& path, TextKind kind, std::string_view value) {
  const std::string fault = textFault(kind, value);
  return fault.empty() ? std::string{} : joined({path, " ", fault, ", which IPP does not allow."});
}

std::string attributeProblem(ipp_attribute_t* attr, ipp_tag_t group, const std::string& prefix) {
  const char* name = ippGetName(attr);
  if (!name) return {};  // a group separator
  for (char c : std::string_view{name}) {
    if (isControl(static_cast<unsigned char>(c))) return "An attribute name holds a control character.";
  }
  const std::string path = prefix.empty() ? std::string{name} : joined({prefix, ".", name});
  const ipp_tag_t tag = ippGetValueTag(attr);
  const int count = ippGetCount(attr);
  if (tag == IPP_TAG_BEGIN_COLLECTION) {
    for (int i = 0; i < count; ++i) {
      if (std::string why = attributesProblem(ippGetCollection(attr, i), group, path); !why.empty()) return why;
    }
    return {};
  }
  TextKind kind{};
  if (!kindOf(tag, group, name, &kind)) return {};
  // PAPPL keeps a vendor default given in any syntax as a keyword of its
  // text, unchecked: spaces or quotes in it made the printer's attributes
  // invalid IPP and its state line no longer read back the same.
  if (prefix.empty() && group == IPP_TAG_PRINTER && std::string_view{name}.ends_with("-default") &&
      kind != TextKind::Uri && kind != TextKind::Short) {
    kind = TextKind::Keyword;
  }
  for (int i = 0; i < count; ++i) {
    std::string_view value;
    if (kind == TextKind::Octets) {
      int length = 0;
      const void* data = ippGetOctetString(attr, i, &length);
      if (data && length > 0) value = {static_cast<const char*>(data), static_cast<std::size_t>(length)};
    } else {
      const char* language = nullptr;
      const char* text = ippGetString(attr, i, &language);
      if (language) {
        if (std::string why = valueProblem(path + "'s language", TextKind::Short, language); !why.empty()) {
          return why;
        }
      }
      if (text) value = text;
    }
    if (std::string why = valueProblem(path, kind, value); !why.empty()) return why;
  }
  return {};
}

std::string attributesProblem(ipp_t* ipp, ipp_tag_t outer_group, const std::string& prefix) {
  if (!ipp) return {};
  for (ipp_attribute_t* attr = ippFirstAttribute(ipp); attr; attr = ippNextAttribute(ipp)) {
    const ipp_tag_t group = prefix.empty() ? ippGetGroupTag(attr) : outer_group;
    if (std::string why = attributeProblem(attr, group, prefix); !why.empty()) return why;
  }
  return {};
}

std::string_view stringOf(ipp_t* request, const char* name) {
  const char* value = ippGetString(ippFindAttribute(request, name, IPP_TAG_ZERO), 0, nullptr);
  return value ? std::string_view{value} : std::string_view{};
}

}  // namespace

std::string textFault(TextKind kind, std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (!isControl(static_cast<unsigned char>(value[i]))) continue;
    if (kind == TextKind::TextLines && value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') {
      ++i;
      continue;
    }
    return "holds a control character (a line break, tab or similar)";
  }
  if (needsUtf8(kind) && !isUtf8(value)) return "is not valid UTF-8 text";
  if (kind == TextKind::Keyword &&
      (value.empty() || value.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._") !=
                            std::string_view::npos)) {
    return "is not a keyword (letters, digits, '-', '.' and '_')";
  }
  if (kind == TextKind::Mime && !isMediaType(value)) return "is not a media type (type/subtype)";
  if (kind == TextKind::Uri && !isUri(value)) return "is not a valid URI";
  if (value.size() > limitOf(kind)) return joined({"is longer than ", std::to_string(limitOf(kind)), " bytes"});
  return {};
}

std::string printerNameProblem(std::string_view name) {
  if (name.empty()) return "The printer name is empty.";
  if (std::string fault = textFault(TextKind::Name, name); !fault.empty()) {
    return joined({"The printer name ", fault, "."});
  }
  if (name.size() > kPrinterNameMax) return "The printer name is longer than 127 bytes.";
  // PAPPL makes these underscores in the printer's resource path and then
  // drops repeated and trailing ones: nothing else left, the path is the
  // bare /ipp/print/ of no printer.
  if (name.find_first_not_of(" /\\'\"?#_") == std::string_view::npos) {
    return "The printer name has nothing but spaces, underscores and / \\ ' \" ? #, which its web address cannot use.";
  }
  return {};
}

std::string printerDefinitionProblem(std::string_view name, std::string_view device_id, std::string_view device_uri,
                                     std::string_view driver) {
  if (std::string why = printerNameProblem(name); !why.empty()) return why;
  struct Part {
    const char* what;
    TextKind kind;
    std::string_view value;
  };
  const Part parts[] = {{"The device ID", TextKind::Text, device_id},
                        {"The device URI", TextKind::Uri, device_uri},
                        {"The driver name", TextKind::Token, driver}};
  for (const Part& part : parts) {
    if (std::string fault = textFault(part.kind, part.value); !fault.empty()) {
      return joined({part.what, " ", fault, "."});
    }
  }
  // <Printer id="N" name="..." did="..." uri="..." driver="...">
  const std::size_t line = std::string_view{"<Printer id=\"\" name=\"\" did=\"\" uri=\"\" driver=\"\">"}.size() +
                           kPrinterIdDigits + quotedLength(name) + quotedLength(device_id) +
                           quotedLength(device_uri) + quotedLength(driver);
  if (line > kStateLineMax) {
    return joined({"The printer's name, device ID and device URI are too long together to be saved (",
                   std::to_string(line), " of ", std::to_string(kStateLineMax), " bytes)."});
  }
  return {};
}

std::string requestTextProblem(ipp_t* request) {
  if (!request) return {};
  if (std::string why = attributesProblem(request, IPP_TAG_ZERO, ""); !why.empty()) return why;
  if (ippGetOperation(request) == IPP_OP_CREATE_PRINTER) {
    ipp_attribute_t* name = ippFindAttribute(request, "printer-name", IPP_TAG_ZERO);
    if (name && ippGetString(name, 0, nullptr)) {
      return printerDefinitionProblem(stringOf(request, "printer-name"), stringOf(request, "printer-device-id"),
                                      stringOf(request, "smi55357-device-uri"), stringOf(request, "smi55357-driver"));
    }
  }
  return {};
}

std::string formTextProblem(int num_form, cups_option_t* form) {
  for (int i = 0; form && i < num_form; ++i) {
    const std::string_view name = form[i].name ? form[i].name : "";
    for (char c : name) {
      if (isControl(static_cast<unsigned char>(c))) return "A form field's name holds a control character.";
    }
    if (std::string fault = textFault(TextKind::Form, form[i].value ? form[i].value : ""); !fault.empty()) {
      return joined({"The form field ", name, " ", fault, "."});
    }
  }
  return {};
}

}  // namespace vk208::app
