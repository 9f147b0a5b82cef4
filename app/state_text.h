// The state file's text, line by line, as PAPPL 1.3.1 writes and reads it:
// what the app hands PAPPL's loader (every entry that parses, and nothing
// that would make it stop), and what it lets reach the disk (no line longer
// than PAPPL's loader reads whole). Pure functions over strings; libcups'
// option parser reads the entries, as PAPPL's loader does.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vk208::app {

// PAPPL 1.3.1 reads a state line into 2048 bytes: a longer one is cut and
// its rest read as a line of its own, which a value could fill with any
// entry. The longest line, its newline not counted.
inline constexpr std::size_t kMaxStateLine = 2046;

struct StateText {
  std::string text;
  // What was dropped or changed, one sentence each, with its line number.
  std::vector<std::string> notes;
  // An entry was dropped: the original is worth keeping.
  bool damaged = false;
};

// The entries of a state file that PAPPL's loader can take. PAPPL stops at
// the first printer or job line it cannot parse (losing every printer after
// it, and the next save makes that permanent); here a damaged printer line
// costs that printer's block, a damaged job line that job, a line too long
// or holding control characters its entry. A printer block the file ends in
// is closed. PAPPL writes the first '#' of a plain value as "\#" and never
// reads it back: the escape is removed here.
StateText cleanState(std::string_view text);

// The state PAPPL wrote, each line at most kMaxStateLine bytes: a longer
// option line (a printer's or a job's) has its longest free-text values
// shortened (a printer's device id and name, a job's name and user; never
// an id, URI or file name), a longer plain line its value; an entry that
// still does not fit is dropped (a printer with its block).
StateText fitStateLines(std::string_view text);

// Control characters (C0 and DEL) in place replaced by spaces; how many.
std::size_t replaceControls(std::string& value);

}  // namespace vk208::app
