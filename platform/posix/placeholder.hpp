#pragma once

// The pipe prepare_process puts on a closed standard descriptor: no file a
// name may reach, so that /dev/stdin with standard input closed names
// nothing rather than an empty input.

#include <sys/stat.h>

namespace genkwx::platform::posix {

bool is_placeholder(const struct stat& st);

}  // namespace genkwx::platform::posix
