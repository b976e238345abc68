#pragma once

namespace genkwx {

// The whole run of the command-line tool; returns the exit status.
int run_tool(int argc, char** argv);

// Where the run-time ends the process (std::terminate): whatever the run
// registered is undone, one line says why (out of memory, or the tool's own
// fault), and the exit status is 1.
[[noreturn]] void end_abruptly();

// Writes the five usage lines on standard error.
void print_usage(const char* program_name);

}  // namespace genkwx
