// A user's program of the installed libraries, built by the package checks
// once with a Makefile through pkg-config and once with CMake.

#include <genkwx/markup.hpp>
#include <genkwx/paths.hpp>
#include <genkwx/version.hpp>

#include <iostream>
#include <sstream>
#include <string>

static_assert(GENKWX_VERSION_MAJOR >= 1 && GENKWX_VERSION >= 10000, "the installed version header");

int main() {
    std::cout << genkwx::combine_paths("C:/Data", "notes/a.txt") << '\n';
    std::cout << genkwx::directory_part("C:\\Data\\a.txt") << '\n';
    std::cout << genkwx::extension_of("report.tar.gz") << '\n';
    std::cout << genkwx::parse_hex("1F") << '\n';
    std::string from = "/srv/site/docs", to = "/srv/site/img/logo.png", relative;
    std::cout << genkwx::relative_path(from, to, relative) << ' ' << relative << '\n';
    std::cout << (genkwx::full_path("x").empty() ? "no full path" : "full path") << '\n';

    // The converter fed in pieces, a run split between them.
    genkwx::text_converter converter(true);
    std::string markup;
    converter.feed("x}\n", 3, markup);
    converter.feed("\tdone", 5, markup);
    converter.finish(markup);
    std::cout << markup << '\n';
    // And over whole streams.
    std::istringstream in("a\\b\n");
    std::ostringstream out;
    genkwx::convert_text(in, out, false);
    std::cout << out.str();
}
