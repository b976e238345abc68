#pragma once

// The process as the tool starts and ends it.

#include <string>

namespace genkwx::platform {

// Called once at start. Makes failures to write visible as failed writes
// rather than as a silent death by signal, keeps a closed standard stream's
// descriptor from being reused by a file the tool opens, and has every
// signal that ends the process undo first what the platform's objects
// registered (temporaries to remove, a grown file to cut back).
void prepare_process();

// Markup onto standard output must leave it byte for byte.
void set_binary_standard_output();

// The processors this process may run on (its affinity where the system
// tells it), at least 1.
unsigned available_processors();

// Whether `last`, the process's last argument, is a file the run-time's
// wildcard expansion put in place of a pattern on the command line (Windows).
// False where the shell expands patterns: the process never sees them.
bool is_wildcard_match(const std::string& last);

// Does at once what an interruption would, for a process about to end
// without unwinding.
void clean_up_now();

// For a thread that works for the one that started it: the signals that end
// the process are taken by other threads only, so that what an interruption
// undoes never waits on this one. Windows' console handler has a thread of
// its own: nothing to do there.
void leave_interrupts_to_other_threads();

}  // namespace genkwx::platform
