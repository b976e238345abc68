#pragma once

#include <string>

namespace genkwx {

// A name as the messages and the status line show it. Most names come out as
// they are, bytes of 0x80 and above (UTF-8) included. A name that holds a
// control byte (below 0x20, or 0x7F) or a C1 control in UTF-8 (U+0080 to
// U+009F, the bytes C2 80 to C2 9F) is shown quoted the way bash and zsh
// read it back, $'...', with \n, \t, \r, \e and the like, \xHH for the other
// control bytes (two for a C1 control), and \\ and \' for the backslash and
// the quote: so every message stays one line, no terminal control sequence
// gets through, and the quoted text pasted into a shell names the file. A
// name that itself begins with $' is quoted too, so that the form cannot be
// mistaken; an empty name is shown as ''.
std::string shown_name(const std::string& name);

}  // namespace genkwx
