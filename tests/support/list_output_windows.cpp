// CTest learns a test program's cases from its listing, split at LF; in
// text mode every line would end in CR LF and the CR would end up in the
// case's name, so that its filter matched nothing and the test passed
// without running. Standard output in binary mode from the start.

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace {

[[maybe_unused]] const int previous_mode = _setmode(_fileno(stdout), _O_BINARY);

}  // namespace
