// Quoting of user-supplied text for one-line messages.
#pragma once

#include <string>
#include <string_view>

namespace vorbex::cmdline {

// `text` between double quotes, escaped so that it always stays on one line:
// \" and \\; \a \b \t \n \v \f \r; \xHH for other control characters and for
// bytes outside valid UTF-8; \uHHHH or \UHHHHHHHH for characters that are not
// printable; printable characters as they are. A malformed or truncated UTF-8
// sequence shows each of its bytes as its own \xHH.
std::string quote(std::string_view text);

// `text` as it stands, but with every byte that is not part of a printable
// character escaped as quote() escapes it, so that a word shown unquoted can
// neither break the line nor reach a terminal as a control sequence. The
// double quote and the backslash stand as typed.
std::string escapeUnprintable(std::string_view text);

// True for characters of the Unicode letter, mark, number, punctuation and
// symbol categories, and for the ASCII space.
bool isPrintable(char32_t c);

}  // namespace vorbex::cmdline
