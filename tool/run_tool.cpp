#include "tool/run_tool.hpp"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <istream>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include <genkwx/markup.hpp>
#include <genkwx/paths.hpp>
#include <genkwx/version.hpp>

#include "platform/console.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/output_file.hpp"
#include "platform/process.hpp"
#include "tool/batch.hpp"
#include "platform/refusals.hpp"
#include "tool/file_streams.hpp"
#include "tool/input_file.hpp"
#include "tool/name_list.hpp"
#include "tool/reason.hpp"
#include "tool/shown_name.hpp"

namespace genkwx {

namespace {

// One line on standard error, written at once. Messages name files, so they
// go through the console-aware writer like the status line; every name in
// them passes through shown_name, which keeps the line one line.
void complain(const std::string& line) {
    // Standard error is where a failure would be told: nowhere left.
    (void)platform::write_line(platform::standard_error, line);
}

// A failure the system gave a reason for: the message, then `: ` and the
// system's own words.
void complain(const std::string& line, const std::error_code& reason) {
    complain(line + ": " + platform::describe(reason));
}

// A reader that left early (`genkwx big.txt | head -1`) got what it wanted:
// the run still fails, as the markup did not all arrive, but without a
// message, as sed and iconv end there.
void report_standard_output_failure(const std::error_code& reason) {
    if (!platform::reader_has_left(platform::standard_output)) {
        complain("Can't write to standard output", reason);
    }
}

// The status line, the last thing on standard output; closing it reports a
// write the system deferred.
std::error_code announce(const std::string& line) {
    if (const std::error_code error = platform::write_line(platform::standard_output, line)) {
        return error;
    }
    return platform::close(platform::standard_output);
}

// The usage's five lines, written in one call wherever they go: a reader
// such as `head -1` that leaves after the first line then finds them all
// delivered. argv[0] may hold any name, hence shown_name.
std::string usage_text(const char* program_name) {
    const std::string name = shown_name(program_name != nullptr ? program_name : "");
    return "Converts input text file to KWX file\n"
           "Usage: " + name + " [options] inputfile [outputfile]\n"
           "Options:\n"
           "     --overwrite          Overwrite output file\n"
           "     --strict             Generate KWX file with strict input formatting";
}

// Asked for, the usage goes on to name what a wrong command line's usage
// leaves out, in the same columns, and the many-files form.
std::string help_text(const char* program_name) {
    const std::string name = shown_name(program_name != nullptr ? program_name : "");
    return usage_text(program_name) +
           "\n"
           "     --quiet              Write neither the banner nor the status lines\n"
           "     --help               Show this help and exit\n"
           "     --version            Show the version and exit\n"
           "     --                   End the options: the next argument is inputfile\n"
           "Without outputfile the markup goes to standard output.\n"
           "Usage: " + name + " [options] --output-dir DIR [--files0-from F] [--] [inputfile...]\n"
           "     --output-dir DIR     Convert each inputfile into DIR/inputfile.kwx\n"
           "     --files0-from F      Read the inputfiles from F, NUL-separated (-: standard input)\n"
           "     --jobs N, -j N       Convert on N threads (default: the processors available)\n"
           "     --include GLOB       Of a folder's files, only those whose name matches GLOB\n"
           "A folder given as inputfile is walked for its files, except *.kwx files.\n"
           "A leading / is dropped from each inputfile; a name with .. is refused.";
}

// What the command line asks for.
struct run_options {
    bool strict = false;
    bool overwrite = false;
    bool quiet = false;
    std::string input_name;
    std::string output_name;  // empty: standard output
    bool to_file = false;
    // The many-files form.
    bool many = false;
    std::string output_folder;
    bool from_list = false;
    std::string list_name;
    unsigned jobs = 0;
    std::vector<std::string> patterns;
    int first_name = 0;  // argv index of the first input name
    bool output_is_match = false;  // the output name came from a wildcard
};

bool is_option(const std::string& argument) {
    return argument.size() > 1 && argument[0] == '-' && argument[1] == '-';
}

// The options that take a value, as separate arguments or after '='.
bool takes_value(const std::string& option) {
    return option == "--output-dir" || option == "--files0-from" || option == "--jobs" ||
           option == "-j" || option == "--include";
}

// A first look over the options alone, before anything is written: whether
// the run is the many-files form, in which "-j" is an option too, and
// whether it is quiet (no banner). Without --output-dir every argument keeps
// the meaning it always had.
void look_ahead(int argc, char** argv, run_options& options) {
    const auto scan = [&](bool short_jobs) {
        options.quiet = false;
        for (int index = 1; index < argc; ++index) {
            const std::string argument = argv[index];
            if (argument == "--") break;
            if (argument == "--output-dir" || argument.rfind("--output-dir=", 0) == 0) {
                options.many = true;
            } else if (argument == "--quiet") {
                options.quiet = true;
            }
            if (takes_value(argument) && (short_jobs || argument != "-j")) {
                ++index;
            } else if (!is_option(argument) && !(short_jobs && argument.rfind("-j", 0) == 0)) {
                break;
            }
        }
    };
    scan(true);
    if (!options.many) scan(false);
}

bool parse_jobs(const std::string& text, unsigned& jobs) {
    if (text.empty() || text.size() > 4 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    jobs = static_cast<unsigned>(std::stoul(text));
    return jobs >= 1 && jobs <= 1024;
}

// Fills `options`; false when the run ends here, with its messages written
// and its exit status in `status`. "--" ends the options, so that a file
// whose name begins with two dashes can be named.
bool read_command_line(int argc, char** argv, run_options& options, int& status) {
    status = 1;
    const char* program_name = argc >= 1 ? argv[0] : "";
    int index = 1;
    for (; index < argc; ++index) {
        std::string argument = argv[index];
        const bool short_jobs = options.many && argument.rfind("-j", 0) == 0;
        if (!is_option(argument) && !short_jobs) break;
        if (argument == "--") {
            ++index;
            break;
        }
        // The value: after '=' (or "-jN"), or the next argument.
        std::string value;
        bool has_value = false;
        if (short_jobs && argument.size() > 2) {
            value = argument.substr(2);
            argument = "-j";
            has_value = true;
        } else if (is_option(argument)) {
            const std::size_t equals = argument.find('=');
            if (equals != std::string::npos && takes_value(argument.substr(0, equals))) {
                value = argument.substr(equals + 1);
                argument.resize(equals);
                has_value = true;
            }
        }
        if (takes_value(argument) && !has_value) {
            if (index + 1 >= argc) {
                complain("Command line parser: option " + argument + " needs a value");
                return false;
            }
            value = argv[++index];
        }
        if (argument == "--strict") {
            options.strict = true;
        } else if (argument == "--overwrite") {
            options.overwrite = true;
        } else if (argument == "--quiet") {
            options.quiet = true;
        } else if (argument == "--output-dir") {
            options.output_folder = value;
            if (value.empty()) {
                complain("Command line parser: option --output-dir needs a folder");
                return false;
            }
        } else if (argument == "--files0-from") {
            options.from_list = true;
            options.list_name = value;
        } else if (argument == "--include") {
            options.patterns.push_back(value);
        } else if (argument == "--jobs" || argument == "-j") {
            if (!parse_jobs(value, options.jobs)) {
                complain("Command line parser: wrong number of jobs " + shown_name(value) +
                         " (1 to 1024)");
                return false;
            }
        } else if (argument == "--help" || argument == "--version") {
            // Asked for, so the answer is the output proper: standard output.
            if (const std::error_code error = platform::write_line(
                    platform::standard_output,
                    argument == "--help" ? help_text(program_name)
                                         : std::string("GenKWX ") + GENKWX_VERSION_STRING)) {
                report_standard_output_failure(error);
                return false;
            }
            status = 0;
            return false;
        } else {
            complain("Command line parser: wrong option " + shown_name(argument));
            return false;
        }
    }
    if (options.many) {
        options.first_name = index;
        if (options.from_list && index < argc) {
            complain("Command line parser: input file " + shown_name(argv[index]) +
                     " given with --files0-from");
            return false;
        }
        if (!options.from_list && index >= argc) {
            print_usage(program_name);
            return false;
        }
        return true;
    }
    if (options.from_list || options.jobs != 0 || !options.patterns.empty()) {
        complain(std::string("Command line parser: option ") +
                 (options.from_list ? "--files0-from" : options.jobs != 0 ? "--jobs" : "--include") +
                 " needs --output-dir");
        return false;
    }
    if (index >= argc) {
        print_usage(program_name);
        return false;
    }
    options.input_name = argv[index];
    if (index + 1 < argc) {
        options.output_name = argv[index + 1];
        options.to_file = true;
        options.output_is_match = index + 2 == argc && platform::is_wildcard_match(argv[index + 1]);
    }
    // More names than two are most likely a wildcard that matched several
    // files: converting the first into the second would destroy it with
    // --overwrite and leave the rest unconverted.
    if (index + 2 < argc) {
        complain("Command line parser: unexpected argument " + shown_name(argv[index + 2]));
        return false;
    }
    return true;
}

// Standard output may be a file the shell opened on the input
// (`genkwx in.txt >> in.txt`). A file whose identity the system will not
// tell is refused too: converting onto the input never ends.
bool refuse_standard_output(const input_file& input, const std::string& input_name) {
    platform::file_status out;
    if (platform::current_status_of(platform::standard_output, out)) return false;
    if (out.kind == platform::file_kind::regular && !out.identified) {
        complain("Error: can't tell whether standard output is the input file " +
                 shown_name(input_name));
        return true;
    }
    if (is_input_file(input, out, false)) {
        complain("Error: standard output is the input file " + shown_name(input_name));
        return true;
    }
    return false;
}

// An output name that is standard output itself (/dev/stdout, or the file
// the shell redirected it to): the markup goes there as it stands, at its
// position, as if no name were given.
bool is_standard_output(const platform::file_status& named) {
    platform::file_status out;
    return !platform::status_of(platform::standard_output, out) && named.identified &&
           out.identified && named.kind == out.kind && named.device_known && out.device_known &&
           platform::same_file(named, out);
}

// The name the status line gives the file written: its folder as the
// system resolved it and its last name as given (a link's target for a
// link), or else the full path of the name given. For the reader only.
std::string status_name(const platform::output_file& file, const std::string& output_name) {
    const std::string written = file.is_link() ? platform::link_target(output_name) : output_name;
    const std::string resolved = platform::resolved_name(written);
    return resolved.empty() ? full_path(output_name) : resolved;
}

std::string write_failure(const std::string& output_name) {
    return "Can't write output file " + shown_name(output_name);
}

// Everything after the last byte of markup, into the output file: the
// status line is part of the run, so the markup is put in place only once
// it has been written. Reports its own failure.
bool finish_file(platform::output_file& file, const run_options& options) {
    const std::string& output_name = options.output_name;
    if (const std::error_code error = file.publish()) {
        // With --overwrite, what took the name meanwhile was replaceable
        // only if publishing did not refuse it: its reason is the answer.
        if (error == std::errc::file_exists && !options.overwrite) {
            complain("Error: output file already exists. Try to use --overwrite");
        } else {
            complain(write_failure(output_name), error);
        }
        return false;
    }
    const bool quiet = options.quiet;
    if (const std::error_code error = quiet ? std::error_code() : announce("GenKWX: creating file [" +
                                               shown_name(status_name(file, output_name)) + "]")) {
        // Reported first: the failed write is what tells a reader gone.
        report_standard_output_failure(error);
        file.abandon();
        return false;
    }
    if (const std::error_code error = file.commit()) {
        const platform::kept_file& kept = file.kept();
        const std::string failure = write_failure(output_name) + ": " + platform::describe(error);
        if (kept.path.empty()) {
            complain(failure);
        } else if (kept.old_content) {
            complain(failure + "; its old content is kept in " + shown_name(kept.path));
        } else {
            complain(failure + "; the markup is kept in " + shown_name(kept.path));
        }
        return false;
    }
    // The markup is in place; only a temporary could not be removed.
    if (!file.kept().left_behind.empty()) {
        complain("Can't remove temporary file " + shown_name(file.kept().left_behind));
    }
    return true;
}

// Everything after the last byte of markup, onto standard output: closing
// it reports a write the system deferred, which is the last chance to learn
// that the markup did not arrive.
bool finish_standard_output() {
    const std::error_code error = platform::close(platform::standard_output);
    if (!error) return true;
    report_standard_output_failure(error);
    return false;
}

std::string out_of_memory(const std::string& input_name) {
    return "Out of memory converting input file " + shown_name(input_name);
}

// The one sequence for either destination (`file`, or standard output
// where it is null): convert, then check the writes, the reads and the
// end, in that order, stopping at the first failure.
int convert(const run_options& options, const input_file& input, platform::output_file* file) {
    // Out of memory unwinds from here to run_tool, the output file's owner
    // undoing what it created on the way.
    file_input_buffer in_buffer(input.handle(), input.limit());
    file_output_buffer out_buffer(file != nullptr ? file->handle() : platform::standard_output);
    std::istream in(&in_buffer);
    std::ostream out(&out_buffer);
    convert_text(in, out, options.strict);
    const bool written = !out.bad() && out_buffer.pubsync() == 0;
    if (!written) {
        // The stream fails only where its buffer did, which kept the reason.
        const std::error_code reason =
            out_buffer.failed() ? out_buffer.error() : std::make_error_code(std::errc::io_error);
        if (file != nullptr) {
            file->abandon();
            complain(write_failure(options.output_name), reason);
        } else {
            report_standard_output_failure(reason);
        }
        return 1;
    }
    if (in_buffer.failed()) {
        if (file != nullptr) file->abandon();
        complain("Can't read input file " + shown_name(options.input_name), in_buffer.error());
        return 1;
    }
    if (file != nullptr) return finish_file(*file, options) ? 0 : 1;
    return finish_standard_output() ? 0 : 1;
}

int run_many(const run_options& options, int argc, char** argv) {
    batch_options batch;
    batch.strict = options.strict;
    batch.overwrite = options.overwrite;
    batch.quiet = options.quiet;
    batch.jobs = options.jobs;
    batch.output_folder = options.output_folder;
    name_list names;
    if (options.from_list) {
        if (const std::error_code error = names.open_file(options.list_name)) {
            complain("Can't open the list of input files " + shown_name(options.list_name) + ": " +
                     reason_text(error));
            return 1;
        }
    } else {
        names.take_arguments(argv + options.first_name, argv + argc);
    }
    for (const std::string& pattern : options.patterns) names.include(pattern);
    return run_batch(batch, names);
}

int run(int argc, char** argv, std::string& input_name) {
    run_options options;
    look_ahead(argc, argv, options);
    if (!options.quiet) complain("GenKWX 1.0 - plain text to KWX markup converter");
    if (argc <= 1) {
        print_usage(argc >= 1 ? argv[0] : "");
        return 1;
    }
    int status = 1;
    if (!read_command_line(argc, argv, options, status)) return status;
    if (options.many) return run_many(options, argc, argv);
    input_name = options.input_name;

    input_file input(options.input_name);
    if (input.handle() == platform::no_file) {
        complain("Can't open input file " + shown_name(options.input_name), input.error());
        return 1;
    }

    // The output's name is looked up once; every question below is asked
    // of what that found. Should the name lead elsewhere when it is opened
    // (another run's output renamed over it), all of it is asked again.
    platform::output_file file;
    for (int attempt = 1;; ++attempt) {
        const std::error_code found = options.to_file ? file.find(options.output_name)
                                                      : std::error_code();
        if (options.to_file && !found && file.exists() && is_standard_output(file.status())) {
            options.to_file = false;
        }
        if (!options.to_file) {
            if (refuse_standard_output(input, options.input_name)) return 1;
            platform::set_binary_standard_output();
            return convert(options, input, nullptr);
        }

        const std::string open_failure =
            "Can't open output file " + shown_name(options.output_name);
        if (found) {
            complain(open_failure, found);
            return 1;
        }
        // What the name is goes first: advice to use --overwrite would only
        // lead to a second refusal.
        if (file.exists()) {
            if (file.status().kind == platform::file_kind::directory) {
                complain(open_failure, std::make_error_code(std::errc::is_a_directory));
                return 1;
            }
            if (is_input_file(input, file.status())) {
                complain("Error: output file is the input file " +
                         shown_name(options.input_name));
                return 1;
            }
            // `genkwx --overwrite *.txt` with two matches would put the
            // first's markup over the second: a match is never replaced.
            if (options.output_is_match) {
                complain("Error: output file " + shown_name(options.output_name) +
                         " is a wildcard's match, which is never replaced; to convert several "
                         "files use --output-dir");
                return 1;
            }
            if (!options.overwrite) {
                complain("Error: output file already exists. Try to use --overwrite");
                return 1;
            }
        }
        file.when_waiting([&options] {
            complain("Waiting for another program's lock on output file " +
                     shown_name(options.output_name));
        });
        const std::error_code opened = file.open(options.overwrite);
        if (!opened) break;
        if (platform::is_refusal(opened)) {
            // No way of writing it could keep the promise: said before any
            // conversion, with the reason.
            complain(write_failure(options.output_name), opened);
            return 1;
        }
        if (!file.replaced() || attempt == output_lookups) {
            complain(open_failure, opened);
            return 1;
        }
    }
    return convert(options, input, &file);
}

}  // namespace

void print_usage(const char* program_name) {
    // As complain(): nowhere to tell a failure.
    (void)platform::write_line(platform::standard_error, usage_text(program_name));
}

namespace {

// Lines that must not need memory of their own.
constexpr char out_of_memory_line[] = "Out of memory\n";
constexpr char ended_abruptly_line[] = "Internal error: the run was ended abruptly\n";

template <std::size_t size>
void write_fixed(const char (&line)[size]) {
    // The process's last words: nowhere to tell a failure.
    (void)platform::write_all(platform::standard_error, line, size - 1);
}

// Whether the run-time's reason to end the process is a lack of memory: a
// bad_alloc that nothing caught, or no exception at all because there was
// no memory to throw one, which a small allocation now confirms.
bool ended_for_memory() {
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc&) {
            return true;
        } catch (...) {
            return false;
        }
    }
    void* volatile probe = std::malloc(256);
    std::free(probe);
    return probe == nullptr;
}

}  // namespace

void end_abruptly() {
    platform::clean_up_now();
    if (ended_for_memory()) {
        write_fixed(out_of_memory_line);
    } else {
        write_fixed(ended_abruptly_line);
    }
    std::_Exit(1);
}

int run_tool(int argc, char** argv) {
    std::set_terminate(end_abruptly);
    std::string input_name;
    try {
        return run(argc, argv, input_name);
    } catch (const std::bad_alloc&) {
        // Whatever the run created was undone as the stack unwound, which
        // most likely gave the memory back; the message names the input if
        // it can, and otherwise needs no memory of its own.
    }
    if (!input_name.empty()) {
        try {
            complain(out_of_memory(input_name));
            return 1;
        } catch (const std::bad_alloc&) {
        }
    }
    write_fixed(out_of_memory_line);
    return 1;
}

}  // namespace genkwx
