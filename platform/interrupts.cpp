// The registry of what an interruption undoes, written once for both
// systems: a list of entries that only grows, each claimed by one
// registration at a time and reused after it, so that a handler running on
// any thread walks it without a lock and never meets freed memory.

#include "platform/interrupts.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/process.hpp"

namespace genkwx::platform {

namespace detail {

struct removal_entry {
    // Flags are ints: a byte-wide atomic is not lock-free everywhere (RISC-V
    // has no byte-wide atomic instructions), and a handler reads them.
    std::atomic<int> claimed{1};  // owned by a removal_on_interrupt
    // Set once `folder` and `name` are whole, cleared before either changes:
    // a handler reads them only while it is set.
    std::atomic<int> armed{0};
    // Handlers reading this entry now; a disarm waits for them to leave
    // before it frees the name.
    std::atomic<int> readers{0};
    file_handle folder = no_file;
    char* name = nullptr;
    removal_entry* next = nullptr;  // fixed before the entry is published
};

}  // namespace detail

namespace {

using detail::removal_entry;

static_assert(std::atomic<int>::is_always_lock_free &&
                  std::atomic<removal_entry*>::is_always_lock_free,
              "a signal handler may touch only lock-free atomics");

std::atomic<removal_entry*> registry{nullptr};

// An entry no one holds, or a new one pushed on the list. Entries are never
// freed: the list is as long as the most registrations ever held at once.
removal_entry* claim_entry() {
    for (removal_entry* e = registry.load(); e != nullptr; e = e->next) {
        int unclaimed = 0;
        if (e->claimed.load() == 0 && e->claimed.compare_exchange_strong(unclaimed, 1)) return e;
    }
    auto* made = new (std::nothrow) removal_entry;
    if (made == nullptr) return nullptr;
    made->next = registry.load();
    while (!registry.compare_exchange_weak(made->next, made)) {
    }
    return made;
}

// Makes the entry's name unreachable for handlers, then waits for any that
// read it already. The caller holds interrupts back, so no handler on this
// thread can be among those waited for.
void withdraw(removal_entry& entry) {
    entry.armed.store(0);
    while (entry.readers.load() != 0) {
    }
}

}  // namespace

namespace detail {

void remove_all_registered() {
    for (removal_entry* e = registry.load(); e != nullptr; e = e->next) {
        e->readers.fetch_add(1);
        if (e->armed.load() != 0) remove_registered(e->folder, e->name);
        e->readers.fetch_sub(1);
    }
}

std::size_t registry_size() {
    std::size_t count = 0;
    for (removal_entry* e = registry.load(); e != nullptr; e = e->next) ++count;
    return count;
}

}  // namespace detail

std::error_code removal_on_interrupt::arm(file_handle folder, const std::string& name) {
    const interrupts_held held;
    disarm();
    char* copy = static_cast<char*>(std::malloc(name.size() + 1));
    if (copy == nullptr) return std::make_error_code(std::errc::not_enough_memory);
    std::memcpy(copy, name.c_str(), name.size() + 1);
    removal_entry* entry = claim_entry();
    if (entry == nullptr) {
        std::free(copy);
        return std::make_error_code(std::errc::not_enough_memory);
    }
    entry->folder = folder;
    entry->name = copy;
    entry->armed.store(1);
    entry_ = entry;
    return {};
}

void removal_on_interrupt::disarm() {
    if (entry_ == nullptr) return;
    const interrupts_held held;
    withdraw(*entry_);
    std::free(entry_->name);
    entry_->name = nullptr;
    entry_->folder = no_file;
    entry_->claimed.store(0);
    entry_ = nullptr;
}

void clean_up_now() {
    const interrupts_held held;
    // As a handler would: the owners, if they are still destroyed, withdraw
    // and free their entries themselves.
    detail::remove_all_registered();
}

}  // namespace genkwx::platform
