#include <genkwx/paths.hpp>

namespace genkwx {

int make_directory_chain(std::string path) {
    to_backslashes(path);
    // Index 0 is skipped so that a leading backslash never asks for a
    // directory with an empty name. Failed attempts are expected (existing
    // folders, "C:", a server name) and the scan goes on past them.
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i] == '\\') make_directory(path.substr(0, i));
    }
    make_directory(path);
    return 0;
}

}  // namespace genkwx
