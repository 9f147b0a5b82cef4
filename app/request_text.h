// Text from clients that PAPPL 1.3.1 would write into its state file as it
// stands. Its saver puts each value on a line of its own (quoting only \ and
// " inside option values) and its loader reads lines of at most 2047 bytes:
// a line break in a job name, or a value long enough to be cut, becomes
// directives of the clients' choosing at the next start. So what IPP's
// syntax forbids (control characters in name and text values, values longer
// than their IPP maximum) is refused in every request and web form before
// PAPPL sees it, and a printer is made only with a name and a definition the
// state file can hold.
#pragma once

#include <cups/cups.h>

#include <string>
#include <string_view>

namespace vk208::app {

// The IPP syntaxes of strings, for their limits.
enum class TextKind {
  Name,       // name, nameWithLanguage: UTF-8, no control characters, 255 bytes
  Text,       // text, textWithLanguage: UTF-8, no control characters, 1023 bytes
  TextLines,  // text whose lines end in CR LF (contact-vcard), else as Text
  Token,      // keyword, memberAttrName: no control characters, 255 bytes
  Keyword,    // a printer's xxx-default as PAPPL keeps vendor ones: letters, digits, - . _, 255 bytes
  Mime,       // mimeMediaType: type/subtype[;parameters], 255 bytes
  Short,      // charset, naturalLanguage, uriScheme: no control characters, 63 bytes
  Uri,        // uri: a URI libcups can take apart, 1023 bytes
  Octets,     // octetString kept as text (vendor defaults): no control characters, 1023 bytes
  Form,       // a web form field: UTF-8, no control characters, 1023 bytes
};

// Why `value` cannot be a `kind` value, as the end of a sentence about it
// ("holds a control character..."), or "" when it can.
std::string textFault(TextKind kind, std::string_view value);

// Why a printer cannot have this name ("" = it can): empty, not a valid
// name(127), or nothing in it that its web address (/ipp/print/NAME) keeps.
std::string printerNameProblem(std::string_view name);

// Why PAPPL could not save and load a printer of this definition ("" = it
// can): the name as above, device ID, device URI and driver name as IPP
// values, and the state file's line for them within what its loader reads.
std::string printerDefinitionProblem(std::string_view name, std::string_view device_id, std::string_view device_uri,
                                     std::string_view driver);

// The reason to refuse this IPP request for its text values ("" = none):
// every string of every group, members of collections too, and the new
// printer of a Create-Printer.
std::string requestTextProblem(ipp_t* request);

// The reason to refuse this web form ("" = none).
std::string formTextProblem(int num_form, cups_option_t* form);

}  // namespace vk208::app
