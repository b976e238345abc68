#include "tool/run_tool.hpp"

#include <istream>
#include <ostream>
#include <string>

#include <genkwx/paths.hpp>

#include "markup/convert_text.hpp"
#include "platform/console.hpp"
#include "platform/platform.hpp"
#include "tool/file_streams.hpp"
#include "tool/output_file.hpp"
#include "tool/project_version.hpp"

namespace genkwx {

namespace {

// One line, written and flushed at once.
bool say(platform::file_handle stream, const std::string& line) {
    const std::string text = line + '\n';
    return platform::write_all(stream, text.data(), text.size());
}

void complain(const std::string& line) {
    say(platform::standard_error, line);
}

class input_file {
public:
    explicit input_file(const std::string& name) : file_(platform::open_for_reading(name)) {}
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;
    ~input_file() {
        if (file_ != platform::no_file) platform::close(file_);
    }
    platform::file_handle handle() const { return file_; }

private:
    platform::file_handle file_;
};

bool is_option(const std::string& argument) {
    return argument.size() > 1 && argument[0] == '-' && argument[1] == '-';
}

// Refuses an output that is the input under any name: replacing it would
// destroy the text before it is read, and appending to it would feed the
// conversion its own markup until the disk is full.
bool is_input_file(const input_file& input, const platform::file_status& output) {
    platform::file_status in;
    return platform::status_of(input.handle(), in) && in.kind == platform::file_kind::regular &&
           platform::same_file(in, output);
}

bool is_input_file(const input_file& input, const std::string& output_name) {
    platform::file_status out;
    return platform::status_of(output_name, out) && is_input_file(input, out);
}

bool is_input_file(const input_file& input, platform::file_handle output) {
    platform::file_status out;
    return platform::status_of(output, out) && is_input_file(input, out);
}

int convert_to_standard_output(const std::string& input_name, file_input_buffer& in_buffer,
                               bool strict) {
    platform::set_binary_standard_output();
    file_output_buffer out_buffer(platform::standard_output);
    std::istream input(&in_buffer);
    std::ostream output(&out_buffer);
    convert_text(input, output, strict);
    // Closing reports a write the system deferred, which is the last
    // chance to learn that the markup did not arrive.
    const bool written = !output.bad() && out_buffer.pubsync() == 0 &&
                         platform::close(platform::standard_output);
    if (!written) {
        complain("Can't write to standard output");
        return 1;
    }
    if (in_buffer.failed()) {
        complain("Can't read input file " + input_name);
        return 1;
    }
    return 0;
}

int convert_to_file(const std::string& input_name, file_input_buffer& in_buffer,
                    output_file& destination, const std::string& output_name, bool strict) {
    {
        file_output_buffer out_buffer(destination.handle());
        std::istream input(&in_buffer);
        std::ostream output(&out_buffer);
        convert_text(input, output, strict);
        if (output.bad() || out_buffer.pubsync() != 0) {
            destination.abandon();
            complain("Can't write output file " + output_name);
            return 1;
        }
    }
    if (in_buffer.failed()) {
        destination.abandon();
        complain("Can't read input file " + input_name);
        return 1;
    }
    if (!destination.commit()) {
        complain("Can't write output file " + output_name);
        return 1;
    }
    if (!platform::write_line(platform::standard_output,
                              "GenKWX: creating file [" + full_path(output_name) + "]")) {
        complain("Can't write to standard output");
        return 1;
    }
    return 0;
}

// The five lines, wherever they go, in one write: a reader such as `head -1`
// that leaves after the first line then finds them all delivered. argv[0]
// may hold any name, hence the console-aware writer.
bool write_usage(platform::file_handle stream, const char* program_name) {
    const std::string name = program_name != nullptr ? program_name : "";
    return platform::write_line(
        stream, "Converts input text file to KWX file\n"
                "Usage: " + name + " [options] inputfile [outputfile]\n"
                "Options:\n"
                "     --overwrite          Overwrite output file\n"
                "     --strict             Generate KWX file with strict input formatting");
}

}  // namespace

void print_usage(const char* program_name) {
    write_usage(platform::standard_error, program_name);
}

int run_tool(int argc, char** argv) {
    complain("GenKWX 1.0 - plain text to KWX markup converter");
    const char* program_name = argc >= 1 ? argv[0] : "";
    if (argc <= 1) {
        print_usage(program_name);
        return 1;
    }

    bool strict = false;
    bool overwrite = false;
    int index = 1;
    for (; index < argc; ++index) {
        const std::string argument = argv[index];
        if (!is_option(argument)) break;
        if (argument == "--strict") {
            strict = true;
        } else if (argument == "--overwrite") {
            overwrite = true;
        } else if (argument == "--help" || argument == "--version") {
            // Asked for, so the answer is the output proper: standard output.
            const bool written =
                argument == "--help"
                    ? write_usage(platform::standard_output, program_name)
                    : platform::write_line(platform::standard_output,
                                           std::string("GenKWX ") + project_version);
            if (!written) {
                complain("Can't write to standard output");
                return 1;
            }
            return 0;
        } else {
            complain("Command line parser: wrong option " + argument);
            return 1;
        }
    }
    if (index >= argc) {
        print_usage(program_name);
        return 1;
    }

    const std::string input_name = argv[index];
    input_file input(input_name);
    if (input.handle() == platform::no_file) {
        complain("Can't open input file " + input_name);
        return 1;
    }
    file_input_buffer in_buffer(input.handle());

    if (index + 1 >= argc) {
        if (is_input_file(input, platform::standard_output)) {
            complain("Error: output file is the input file");
            return 1;
        }
        return convert_to_standard_output(input_name, in_buffer, strict);
    }

    const std::string output_name = argv[index + 1];
    if (platform::can_open_for_reading(output_name)) {
        if (!overwrite) {
            complain("Error: output file already exists. Try to use --overwrite");
            return 1;
        }
        if (is_input_file(input, output_name)) {
            complain("Error: output file is the input file");
            return 1;
        }
    }
    output_file destination;
    if (!destination.open(output_name, overwrite)) {
        complain("Can't open output file " + output_name);
        return 1;
    }
    return convert_to_file(input_name, in_buffer, destination, output_name, strict);
}

}  // namespace genkwx
