#pragma once

// What a signal that ends the process (Windows: a console's Ctrl+C, Ctrl+Break
// or close) undoes first, registered by the objects that own it: a named
// temporary to remove, a grown file to cut back. Private to the platform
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

// A named file to remove if a signal ends the process. The registration is
// owned: moved with the object, withdrawn by disarm() or the destructor.
class removal_on_interrupt {
public:
    removal_on_interrupt() = default;
    removal_on_interrupt(removal_on_interrupt&& other) noexcept : slot_(other.slot_) {
        other.slot_ = -1;
    }
    removal_on_interrupt& operator=(removal_on_interrupt&& other) noexcept {
        if (this != &other) {
            disarm();
            slot_ = other.slot_;
            other.slot_ = -1;
        }
        return *this;
    }
    removal_on_interrupt(const removal_on_interrupt&) = delete;
    removal_on_interrupt& operator=(const removal_on_interrupt&) = delete;
    ~removal_on_interrupt() { disarm(); }

    // POSIX: `name` in the folder open as `folder`; Windows: `folder` is
    // no_file and `name` the whole name. Replaces an earlier registration.
    std::error_code arm(file_handle folder, const std::string& name);
    void disarm();
    bool armed() const { return slot_ >= 0; }

private:
    int slot_ = -1;
};

// A file grown past `size` that a signal cuts back to it.
class cut_back_on_interrupt {
public:
    cut_back_on_interrupt() = default;
    cut_back_on_interrupt(cut_back_on_interrupt&& other) noexcept : slot_(other.slot_) {
        other.slot_ = -1;
    }
    cut_back_on_interrupt& operator=(cut_back_on_interrupt&& other) noexcept {
        if (this != &other) {
            disarm();
            slot_ = other.slot_;
            other.slot_ = -1;
        }
        return *this;
    }
    cut_back_on_interrupt(const cut_back_on_interrupt&) = delete;
    cut_back_on_interrupt& operator=(const cut_back_on_interrupt&) = delete;
    ~cut_back_on_interrupt() { disarm(); }

    std::error_code arm(file_handle file, std::uint64_t size);
    void disarm();

private:
    int slot_ = -1;
};

// How many of each may be registered at once: a run has one temporary and
// one file rewritten, and a temporary's copy under a name of its own.
constexpr int interrupt_slots = 4;

}  // namespace genkwx::platform
