#pragma once

// What a signal that ends the process (Windows: a console's Ctrl+C, Ctrl+Break
// or close) undoes first, registered by the objects that own it: named
// temporaries to remove. Private to the platform
// library: its objects register and unregister themselves.

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

#include "platform/files.hpp"

namespace genkwx::platform {

// Holds back the signals that end the process (Windows: the console
// handler) for its lifetime, so that an interruption finds a file either
// registered or not yet there. Guards nest: each restores what it found.
class interrupts_held {
public:
    interrupts_held();
    ~interrupts_held();
    interrupts_held(const interrupts_held&) = delete;
    interrupts_held& operator=(const interrupts_held&) = delete;

    // POSIX: the signal mask found (a sigset_t, tied by static_assert);
    // Windows: whether this guard took the handler's lock.
    static constexpr std::size_t found_size = 128;

private:
    alignas(std::max_align_t) unsigned char found_[found_size];
};

namespace detail {
struct removal_entry;
}

// A named file to remove if a signal ends the process. The registration is
// owned: moved with the object, withdrawn by disarm() or the destructor.
// Any number may be armed at once, from any number of threads, each object
// used by one thread at a time; a signal may arrive on any thread meanwhile.
class removal_on_interrupt {
public:
    removal_on_interrupt() = default;
    removal_on_interrupt(removal_on_interrupt&& other) noexcept : entry_(other.entry_) {
        other.entry_ = nullptr;
    }
    removal_on_interrupt& operator=(removal_on_interrupt&& other) noexcept {
        if (this != &other) {
            disarm();
            entry_ = other.entry_;
            other.entry_ = nullptr;
        }
        return *this;
    }
    removal_on_interrupt(const removal_on_interrupt&) = delete;
    removal_on_interrupt& operator=(const removal_on_interrupt&) = delete;
    ~removal_on_interrupt() { disarm(); }

    // POSIX: `name` in the folder open as `folder`; Windows: `folder` is
    // no_file and `name` the whole name. Replaces an earlier registration.
    [[nodiscard]] std::error_code arm(file_handle folder, const std::string& name);
    void disarm();
    bool armed() const { return entry_ != nullptr; }

private:
    detail::removal_entry* entry_ = nullptr;
};

namespace detail {

// Each backend's: removes what an entry names. Called from a signal handler
// (POSIX) or the console's handler thread (Windows): async-signal-safe.
void remove_registered(file_handle folder, const char* name);

// Removes every registered file, from a handler on any thread: touches only
// lock-free atomics and calls remove_registered.
void remove_all_registered();

// How many entries the registry holds: the most ever armed at once.
std::size_t registry_size();

}  // namespace detail

}  // namespace genkwx::platform
