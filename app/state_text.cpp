/*
 * Repairs and bounds the text of the state file, one line at a time, without touching the disk or
 * logging anything. Before a load, cleanState walks the lines, keeps track of the printer block it
 * is in, and passes on the entries that PAPPL's loader can parse. On a save, replaceControls
 * blanks control characters in values as PAPPL writes them, and fitStateLines then shortens or
 * leaves out lines over kMaxStateLine. What was lost or altered comes back as sentences in the
 * result's notes, which the caller logs.
 */
#include "app/state_text.h"

#include <cups/cups.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>
#include <utility>

namespace vk208::app {
namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

struct Line {
  std::string_view text;
  std::size_t number = 0;
};

// The lines are views into text, which must outlive them. Numbers start at 1 and count empty
// lines: "a\n\nb\n" gives "a" 1, "" 2 and "b" 3, with no empty line after the last newline.
std::vector<Line> linesOf(std::string_view text) {
  std::vector<Line> lines;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back({text.substr(0, end), ++number});
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view directiveOf(std::string_view line) { return line.substr(0, line.find(' ')); }

std::string_view valueOf(std::string_view line) {
  const std::size_t space = line.find(' ');
  return space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
}

// The lines PAPPL writes as NAME name="value"... (write_options): the rest
// are NAME VALUE (cupsFilePutConf) or numbers.
bool isOptionLine(std::string_view directive) {
  return directive == "<Printer" || directive == "Job" || directive == "Contact" ||
         directive == "media-col-default" || directive.starts_with("media-col-ready");
}

// A <Printer line's value without the ">" that closes it, as PAPPL reads it.
std::string_view optionsText(std::string_view directive, std::string_view value) {
  if (directive.starts_with('<') && value.ends_with('>')) value.remove_suffix(1);
  return value;
}

// CUPS needs a NUL-terminated string, hence the copy; names and values are copied out before CUPS
// frees its list.
Options parseOptions(std::string_view value) {
  cups_option_t* list = nullptr;
  const std::string text{value};
  const int count = cupsParseOptions(text.c_str(), 0, &list);
  Options options;
  for (int i = 0; i < count; ++i) options.emplace_back(list[i].name, list[i].value);
  cupsFreeOptions(count, list);
  return options;
}

// Null means the option is missing; an option with an empty value is found. The pointer goes into
// options and lasts while they stay unchanged.
const std::string* find(const Options& options, std::string_view name) {
  for (const auto& [key, value] : options) {
    if (key == name) return &value;
  }
  return nullptr;
}

// The leading number decides: "12x" passes as 12, while "0", "-3", "x" and a missing option fail.
bool positiveNumber(const std::string* value) { return value && std::strtol(value->c_str(), nullptr, 10) > 0; }

// What PAPPL's loader asks of a printer line: exactly these five options.
std::string printerProblem(const Options& options) {
  if (options.size() != 5 || !positiveNumber(find(options, "id")) || !find(options, "name") ||
      !find(options, "did") || !find(options, "uri") || !find(options, "driver")) {
    return "a printer needs its id, name, did, uri and driver";
  }
  return {};
}

// Unlike a printer line, a job may carry further options.
std::string jobProblem(const Options& options) {
  if (!positiveNumber(find(options, "id")) || !find(options, "name") || !find(options, "username") ||
      !find(options, "format")) {
    return "a job needs its id, name, username and format";
  }
  return {};
}

std::string formProblem(std::string_view line) {
  if (line.size() > kMaxStateLine) return "is longer than " + std::to_string(kMaxStateLine) + " bytes";
  // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and count as
  // controls. A tab or carriage return does count.
  if (std::any_of(line.begin(), line.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return "holds control characters";
  }
  return {};
}

std::string at(std::size_t number) { return "Line " + std::to_string(number) + " of the state file"; }

std::string jobsWord(int count) { return count == 1 ? "1 job" : std::to_string(count) + " jobs"; }

// The value with the escape cupsFilePutConf puts before its first '#' taken out.
std::string unescaped(std::string_view line) {
  // Only the first escape after the directive goes: "Location Room \#4 \#5" becomes "Location Room
  // #4 \#5".
  std::string text{line};
  const std::size_t space = text.find(' ');
  if (space == std::string::npos) return text;
  if (const std::size_t escape = text.find("\\#", space + 1); escape != std::string::npos) text.erase(escape, 1);
  return text;
}

// The reverse of parseOptions: quotes and backslashes in a value get a backslash, so a"b is
// written as "a\"b".
std::string emitOptions(std::string_view directive, const Options& options) {
  std::string line{directive};
  for (const auto& [name, value] : options) {
    line += ' ';
    line += name;
    line += "=\"";
    for (char c : value) {
      if (c == '\\' || c == '"') line += '\\';
      line += c;
    }
    line += '"';
  }
  if (directive.starts_with('<')) line += '>';
  return line;
}

// At most `bytes` bytes of text, not cutting a UTF-8 sequence.
void cutTo(std::string& text, std::size_t bytes) {
  // Returning here also keeps text[bytes] below in range. Cutting "aé" (3 bytes) to 2 finds the
  // second byte of é at index 2, steps back to 1 and leaves "a".
  if (text.size() <= bytes) return;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  text.resize(bytes);
}

// The free-text values of an option line, shortest-lived first: what may be
// shortened without losing the entry.
std::vector<std::string_view> shortenable(std::string_view directive) {
  if (directive == "<Printer") return {"did", "name"};
  if (directive == "Job") return {"name", "username"};
  if (directive == "Contact") return {"name", "email", "telephone"};
  return {"name", "type", "source"};
}

// The line within kMaxStateLine bytes, or empty when it cannot be.
std::string fitted(std::string_view line, std::vector<std::string>& shortened) {
  const std::string_view directive = directiveOf(line);
  if (!isOptionLine(directive)) {
    // The directive and its space would fill the whole line, leaving no room for any of the value.
    if (directive.size() + 1 >= kMaxStateLine) return {};
    std::string text{line};
    cutTo(text, kMaxStateLine);
    shortened.emplace_back(directive);
    return text;
  }
  // Cutting the raw line could lose a closing quote or split an escape, so values are shortened
  // unescaped and the line is built anew.
  Options options = parseOptions(optionsText(directive, valueOf(line)));
  std::string text = emitOptions(directive, options);
  while (text.size() > kMaxStateLine) {
    std::string* longest = nullptr;
    for (std::string_view name : shortenable(directive)) {
      for (auto& [key, value] : options) {
        // On equal lengths the name listed first in shortenable gives way, as only a longer value
        // replaces the choice.
        if (key == name && !value.empty() && (!longest || value.size() > longest->size())) longest = &value;
      }
    }
    if (!longest) return {};
    for (const auto& [key, value] : options) {
      if (&value == longest) shortened.push_back(key);
    }
    // Each byte taken off a value takes one or two (escaped) off the line.
    const std::size_t excess = text.size() - kMaxStateLine;
    // With 10 bytes too many, a value of 100 is cut to 90; one of 8 is emptied, and the next round
    // takes another value. Each round shortens a non-empty value, so the loop ends.
    cutTo(*longest, longest->size() > excess ? longest->size() - excess : 0);
    text = emitOptions(directive, options);
  }
  return text;
}

std::string joinedNames(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  // A value cut in several rounds was recorded each time; it is named once.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "'" : ", '") + name + "'";
  return list;
}

}  // namespace

// Each control byte becomes one space, so the length stays the same.
std::size_t replaceControls(std::string& value) {
  std::size_t count = 0;
  for (char& c : value) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      c = ' ';
      ++count;
    }
  }
  return count;
}

// Each printer block kept in the result is closed exactly once, even where the input lacks its
// end. While dropping is set, nothing of the current block is written, though in_printer stays
// true, so dropping is tested first.
StateText cleanState(std::string_view text) {
  StateText result;
  bool in_printer = false;
  bool dropping = false;
  std::size_t block_line = 0;
  std::string block_name;
  std::string block_problem;
  int dropped_jobs = 0;
  std::set<long> job_ids;

  auto note = [&](std::string sentence) {
    // Any note here also marks the file damaged, which makes loadState keep a copy of it and leave
    // the spool alone.
    result.notes.push_back(std::move(sentence));
    result.damaged = true;
  };
  auto endDrop = [&] {
    note(at(block_line) + " " + block_problem + ": dropped " + block_name + " and its " + jobsWord(dropped_jobs) +
         ".");
    dropping = false;
  };

  for (const Line& line : linesOf(text)) {
    const std::string_view directive = directiveOf(line.text);
    if (directive == "<Printer") {
      if (dropping) {
        endDrop();
      } else if (in_printer) {
        result.text += "</Printer>\n";
        note(at(line.number) + " starts a printer before the last one ended: that one ends here.");
      }
      in_printer = true;
      // Job ids need to be unique within one printer only.
      job_ids.clear();
      // Parsed before the line is checked, so that the note on a bad line can still name the
      // printer.
      const Options options = parseOptions(optionsText(directive, valueOf(line.text)));
      const std::string* name = find(options, "name");
      block_name = name ? "printer '" + *name + "'" : "the printer on that line";
      block_line = line.number;
      std::string problem = formProblem(line.text);
      if (problem.empty()) {
        if (const std::string why = printerProblem(options); !why.empty()) problem = "is damaged (" + why + ")";
      }
      if (!problem.empty()) {
        dropping = true;
        block_problem = problem;
        dropped_jobs = 0;
        continue;
      }
      result.text.append(line.text).append("\n");
      continue;
    }
    if (line.text == "</Printer>") {
      if (dropping) {
        endDrop();
      } else if (in_printer) {
        result.text += "</Printer>\n";
      } else {
        note(at(line.number) + " ends a printer that never started: dropped it.");
      }
      in_printer = false;
      continue;
    }
    // This comes after the two printer directives, which are what end a drop.
    if (dropping) {
      if (directive == "Job") ++dropped_jobs;
      continue;
    }
    if (line.text.empty()) continue;
    if (const std::string problem = formProblem(line.text); !problem.empty()) {
      note(at(line.number) + " " + problem + ": dropped that " + (directive == "Job" ? "job." : "line."));
      continue;
    }
    if (directive == "Job") {
      if (!in_printer) {
        note(at(line.number) + " is a job outside any printer: dropped it.");
        continue;
      }
      const Options options = parseOptions(valueOf(line.text));
      if (const std::string why = jobProblem(options); !why.empty()) {
        note(at(line.number) + " is damaged (" + why + "): dropped that job.");
        continue;
      }
      const long id = std::strtol(find(options, "id")->c_str(), nullptr, 10);
      // Ids compare as numbers, so "7" and "007" are the same job; the first one stays.
      if (!job_ids.insert(id).second) {
        note(at(line.number) + " repeats job " + std::to_string(id) + ": dropped the repeat.");
        continue;
      }
      result.text.append(line.text).append("\n");
      continue;
    }
    // Option lines keep their backslashes, which belong to the quoting of their values.
    result.text += isOptionLine(directive) ? std::string{line.text} : unescaped(line.text);
    result.text += '\n';
  }
  if (dropping) {
    endDrop();
  } else if (in_printer) {
    result.text += "</Printer>\n";
    note("The state file ends inside " + block_name + " (line " + std::to_string(block_line) +
         "): its entry ends there.");
  }
  return result;
}

StateText fitStateLines(std::string_view text) {
  StateText result;
  bool skipping = false;  // a printer's block whose line could not be fitted
  for (const Line& line : linesOf(text)) {
    if (skipping) {
      // The closing line is skipped along with the block, since its opening line was not written.
      skipping = line.text != "</Printer>";
      continue;
    }
    if (line.text.size() <= kMaxStateLine) {
      result.text.append(line.text).append("\n");
      continue;
    }
    const std::string_view directive = directiveOf(line.text);
    std::vector<std::string> shortened;
    const std::string fit = fitted(line.text, shortened);
    if (fit.empty()) {
      // Set when an entry is lost; a shortened one gets a note alone.
      result.damaged = true;
      // Without its opening line, the block's jobs would stand outside any printer, so they go
      // too. Any other line is left out by itself.
      skipping = directive == "<Printer";
      result.notes.push_back(at(line.number) + " would be longer than " + std::to_string(kMaxStateLine) +
                             " bytes: not saved" + (skipping ? ", nor that printer." : "."));
      continue;
    }
    result.notes.push_back(at(line.number) + " (" + std::string{directive} + ") would be longer than " +
                           std::to_string(kMaxStateLine) + " bytes: saved with " + joinedNames(shortened) +
                           " shortened.");
    result.text.append(fit).append("\n");
  }
  return result;
}

}  // namespace vk208::app
