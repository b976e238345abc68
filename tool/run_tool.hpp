#pragma once

namespace genkwx {

// The whole run of the command-line tool; returns the exit status.
int run_tool(int argc, char** argv);

// Writes the five usage lines on standard error.
void print_usage(const char* program_name);

}  // namespace genkwx
