#include "tool/batch.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <tuple>
#include <vector>

#include <genkwx/markup.hpp>
#include <genkwx/paths.hpp>

#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/interrupts.hpp"
#include "platform/output_file.hpp"
#include "platform/process.hpp"
#include "platform/refusals.hpp"
#include "tool/input_file.hpp"
#include "tool/output_names.hpp"
#include "tool/reason.hpp"
#include "tool/shown_name.hpp"

namespace genkwx {

unsigned available_processors() {
    return platform::available_processors();
}

namespace {

void complain(const std::string& line) {
    // Nothing better to do when standard error fails.
    (void)platform::write_line(platform::standard_error, line);
}

std::string because(const std::string& text, const std::error_code& error) {
    return text + ": " + reason_text(error);
}

// ---- The check before anything is written --------------------------------

// A file as the check keeps it: 24 bytes, whatever its name's length.
struct identity {
    std::uint64_t device;
    std::uint64_t low;
    std::uint64_t high;
    bool operator<(const identity& other) const {
        return std::tie(device, low, high) < std::tie(other.device, other.low, other.high);
    }
    bool operator==(const identity& other) const {
        return device == other.device && low == other.low && high == other.high;
    }
};

// Whether `name` is a regular file, and which; `kind` gets what it is.
bool identify(const std::string& name, identity& id, std::uint64_t* size = nullptr,
              platform::file_kind* kind = nullptr) {
    platform::file_status status;
    if (platform::status_of(name, status)) return false;
    if (kind != nullptr) *kind = status.kind;
    if (!status.identified || status.kind != platform::file_kind::regular) return false;
    id = {status.device, status.identity, status.identity_high};
    if (size != nullptr) *size += status.size;
    return true;
}

template <typename T>
bool holds(const std::vector<T>& sorted, const T& value) {
    return std::binary_search(sorted.begin(), sorted.end(), value);
}

// The values that `sorted` holds more than once.
template <typename T>
std::vector<T> repeated(const std::vector<T>& sorted) {
    std::vector<T> found;
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i] == sorted[i - 1] && (found.empty() || !(found.back() == sorted[i]))) {
            found.push_back(sorted[i]);
        }
    }
    return found;
}

struct list_totals {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// Reads the list once for what it can refuse by itself (a ".." name, an
// empty one), keeping of each file only its identity and its output's, and
// a second time only to name what those showed. Memory grows by 56 bytes a
// name, never by the names. `absent` gets, for each name in list order,
// whether nothing had its output's name: such an output is made without
// being looked up again, its name taken only where nothing has it yet.
bool check_names(const batch_options& options, name_list& names, list_totals& totals,
                 std::vector<bool>& absent) {
    bool refused = false;
    std::vector<identity> inputs;
    std::vector<identity> outputs;
    std::vector<std::uint64_t> places;
    std::string name;
    output_place place;
    if (const std::error_code error = names.start()) {
        complain(because("Can't read the list of input files", error));
        return false;
    }
    while (names.next(name)) {
        identity id{};
        platform::file_kind kind = platform::file_kind::missing;
        const bool known = identify(name, id, &totals.bytes, &kind);
        absent.push_back(false);
        if (names.listed() && kind == platform::file_kind::directory) continue;
        ++totals.files;
        switch (place_of(name, place)) {
        case place_refusal::parent:
            complain("Error: input file name " + shown_name(name) +
                     " has a .. component, which would put its output outside the output folder");
            refused = true;
            continue;
        case place_refusal::no_name:
            complain(name.empty() ? std::string("Error: an input file name is empty")
                                  : "Error: input file name " + shown_name(name) +
                                        " names no file");
            refused = true;
            continue;
        case place_refusal::none:
            break;
        }
        if (known) inputs.push_back(id);
        platform::file_status output;
        const std::error_code looked =
            platform::status_of(output_name(options.output_folder, place), output);
        if (!looked && output.identified && output.kind == platform::file_kind::regular) {
            outputs.push_back({output.device, output.identity, output.identity_high});
        }
        absent.back() = looked == std::errc::no_such_file_or_directory;
        places.push_back(place_key(place));
    }
    if (names.error()) {
        complain(names.failure());
        return false;
    }
    std::sort(inputs.begin(), inputs.end());
    std::sort(places.begin(), places.end());
    const std::vector<identity> twice = repeated(inputs);
    const std::vector<std::uint64_t> shared_places = repeated(places);
    std::vector<identity> outputs_read;
    for (const identity& id : outputs) {
        if (holds(inputs, id)) outputs_read.push_back(id);
    }
    std::sort(outputs_read.begin(), outputs_read.end());
    inputs = std::vector<identity>();
    places = std::vector<std::uint64_t>();
    if (twice.empty() && shared_places.empty() && outputs_read.empty()) return !refused;

    // Named in a second pass: the first of each kept, the later ones said.
    std::vector<std::pair<identity, std::string>> first_of_file;
    std::vector<std::pair<std::uint64_t, std::string>> first_at_place;
    if (const std::error_code error = names.start()) {
        complain(because("Can't read the list of input files", error));
        return false;
    }
    while (names.next(name)) {
        if (place_of(name, place) != place_refusal::none) continue;
        identity id{};
        platform::file_kind kind = platform::file_kind::missing;
        const bool known = identify(name, id, nullptr, &kind);
        if (names.listed() && kind == platform::file_kind::directory) continue;
        if (known && holds(twice, id)) {
            const auto seen = std::find_if(first_of_file.begin(), first_of_file.end(),
                                           [&id](const auto& entry) { return entry.first == id; });
            if (seen == first_of_file.end()) {
                first_of_file.emplace_back(id, name);
            } else {
                complain("Error: input file " + shown_name(name) + " is given twice, also as " +
                         shown_name(seen->second));
                refused = true;
                continue;
            }
        }
        const std::uint64_t key = place_key(place);
        if (holds(shared_places, key)) {
            const auto seen =
                std::find_if(first_at_place.begin(), first_at_place.end(),
                             [key](const auto& entry) { return entry.first == key; });
            if (seen == first_at_place.end()) {
                first_at_place.emplace_back(key, name);
            } else {
                complain("Error: input files " + shown_name(seen->second) + " and " +
                         shown_name(name) + " have the same output file " +
                         shown_name(output_name(options.output_folder, place)));
                refused = true;
            }
        }
        const std::string output = output_name(options.output_folder, place);
        if (identify(output, id) && holds(outputs_read, id)) {
            complain("Error: output file " + shown_name(output) + " is an input file");
            refused = true;
        }
    }
    if (names.error()) {
        complain(names.failure());
        return false;
    }
    return !refused;
}

// ---- One file -------------------------------------------------------------

// What converting one file came to, for the main thread to tell in order.
struct file_job {
    std::string input_name;
    output_place place;
    bool listed = false;  // from a list, whose folders are passed over
    bool absent = false;  // no output found by the check
    // Filled by the worker.
    bool done = false;
    bool converted = false;
    bool passed_over = false;
    std::vector<std::string> messages;  // for standard error
    std::string status_line;
    std::uint64_t bytes = 0;
};

// A worker's own: its converter, its read area, the markup not yet
// written, and the output folder it opened last (files come in folders).
class worker {
public:
    worker(const batch_options& options, const platform::directory& root)
        : options_(options), root_(root), converter_(options.strict), area_(new char[area_size]) {}

    void convert(file_job& job);

private:
    static constexpr std::size_t area_size = 128 * 1024;

    std::error_code open_folder(const std::vector<std::string>& folders);
    bool write_markup(platform::file_handle file, bool all);
    std::string status_name(const platform::pending_output& file, const std::string& output);

    const batch_options& options_;
    const platform::directory& root_;
    text_converter converter_;
    std::unique_ptr<char[]> area_;
    std::string markup_;
    std::error_code write_error_;
    std::vector<std::string> folders_;
    platform::output_folder folder_;
    bool folder_open_ = false;
    std::string resolved_folder_of_;
    std::string resolved_folder_;
};

std::error_code worker::open_folder(const std::vector<std::string>& folders) {
    if (folder_open_ && folders == folders_) return {};
    folder_open_ = false;
    platform::directory at;
    if (const std::error_code error = root_.duplicate(at)) return error;
    for (const std::string& part : folders) {
        platform::directory next;
        if (const std::error_code error = at.open_subfolder(part, true, next)) return error;
        at = std::move(next);
    }
    folder_ = platform::output_folder::of(std::move(at));
    folders_ = folders;
    folder_open_ = true;
    return {};
}

// Writes the markup gathered once there is enough of it for a large write
// (or all of it).
bool worker::write_markup(platform::file_handle file, bool all) {
    if (markup_.size() < area_size && !all) return true;
    write_error_ = platform::write_all(file, markup_.data(), markup_.size());
    markup_.clear();
    return !write_error_;
}

// As the single-file form names the file written: a link's target, the
// folder as the system resolved it. The resolution is asked once a folder.
std::string worker::status_name(const platform::pending_output& file, const std::string& output) {
    const std::string written = file.is_link() ? platform::link_target(output) : output;
    std::string folder, last;
    platform::split_name(written, folder, last);
    if (folder != resolved_folder_of_ || resolved_folder_.empty()) {
        const std::string resolved = platform::resolved_name(written);
        if (resolved.empty()) return full_path(written);
        resolved_folder_of_ = folder;
        resolved_folder_ = resolved.substr(0, resolved.size() - last.size());
    }
    return resolved_folder_ + last;
}

void worker::convert(file_job& job) {
    const std::string& in_name = job.input_name;
    const std::string output = output_name(options_.output_folder, job.place);
    const auto fail = [&job](const std::string& message) { job.messages.push_back(message); };
    const auto exists = [&] {
        fail("Error: output file " + shown_name(output) + " already exists. Try to use --overwrite");
    };

    input_file input(in_name);
    if (input.error()) {
        // Windows refuses to open a folder as any other file it may not.
        platform::file_status status;
        if (job.listed && !platform::status_of(in_name, status) &&
            status.kind == platform::file_kind::directory) {
            job.passed_over = true;
            return;
        }
        return fail(because("Can't open input file " + shown_name(in_name), input.error()));
    }

    if (const std::error_code error = open_folder(job.place.folders)) {
        return fail(because("Can't make the folder of output file " + shown_name(output), error));
    }
    // Looked up again should the name lead elsewhere by the time it is
    // opened (another run's output renamed over it).
    platform::pending_output file;
    for (int attempt = 1;; ++attempt) {
        // Where the check found no output, the link or move that gives the
        // new output its name refuses whatever took it since; with
        // --overwrite, such a file is looked up to be replaced.
        if (attempt == 1 && job.absent && !options_.overwrite) {
            file.expect_new(folder_, job.place.base_name);
        } else if (const std::error_code error = file.find(folder_, job.place.base_name)) {
            return fail(because("Can't open output file " + shown_name(output), error));
        }
        if (file.exists()) {
            if (is_input_file(input, file.status())) {
                return fail("Error: output file " + shown_name(output) + " is the input file " +
                            shown_name(in_name));
            }
            if (!options_.overwrite) return exists();
        }
        file.when_waiting([&output] {
            complain("Waiting for another program's lock on output file " + shown_name(output));
        });
        const std::error_code opened = file.open(options_.overwrite);
        if (!opened) break;
        if (opened == std::errc::file_exists) return exists();
        if (platform::is_refusal(opened)) {
            return fail(because("Can't write output file " + shown_name(output), opened));
        }
        if (!file.replaced() || attempt == output_lookups) {
            return fail(because("Can't open output file " + shown_name(output), opened));
        }
    }

    // The text in large reads, no further than the input's size at open.
    std::uint64_t left = input.limit();
    std::error_code read_error;
    bool written = true;
    markup_.clear();
    try {
        while (left != 0 && written) {
            const std::size_t wanted =
                left < area_size ? static_cast<std::size_t>(left) : area_size;
            std::size_t n = 0;
            read_error = platform::read(input.handle(), area_.get(), wanted, n);
            if (read_error || n == 0) break;
            left -= n;
            job.bytes += n;
            converter_.feed(area_.get(), n, markup_);
            written = write_markup(file.handle(), false);
        }
        // Ends the text whatever happened, so the converter starts afresh.
        converter_.finish(markup_);
    } catch (const std::bad_alloc&) {
        file.abandon();
        converter_ = text_converter(options_.strict);
        markup_ = std::string();
        return fail("Out of memory converting input file " + shown_name(in_name));
    }
    if (written && !read_error) written = write_markup(file.handle(), true);
    markup_.clear();
    if (!written) {
        file.abandon();
        return fail(because("Can't write output file " + shown_name(output), write_error_));
    }
    if (read_error) {
        file.abandon();
        return fail(because("Can't read input file " + shown_name(in_name), read_error));
    }
    if (const std::error_code error = file.publish()) {
        if (error == std::errc::file_exists && !options_.overwrite) return exists();
        return fail(because("Can't write output file " + shown_name(output), error));
    }
    // The status line is told in input order, by another thread, after the
    // markup is in place: one file's line cannot wait for the files before
    // it.
    if (const std::error_code error = file.commit()) {
        const platform::kept_file& kept = file.kept();
        std::string line = because("Can't write output file " + shown_name(output), error);
        if (!kept.path.empty()) {
            line += kept.old_content ? "; its old content is kept in " : "; the markup is kept in ";
            line += shown_name(kept.path);
        }
        return fail(line);
    }
    file.finish();
    if (!file.kept().left_behind.empty()) {
        fail("Can't remove temporary file " + shown_name(file.kept().left_behind));
    }
    job.converted = true;
    if (!options_.quiet) {
        job.status_line = "GenKWX: creating file [" + shown_name(status_name(file, output)) + "]";
    }
}

// ---- The run --------------------------------------------------------------

// The progress line, on a terminal only: files and bytes done of the
// totals, redrawn at most ten times a second and cleared before any other
// line is written.
class progress_line {
public:
    progress_line(bool shown, const list_totals& totals) : shown_(shown), totals_(totals) {}

    void update(std::uint64_t files, std::uint64_t bytes, bool now = false) {
        if (!shown_) return;
        const auto time = std::chrono::steady_clock::now();
        if (!now && time - last_ < std::chrono::milliseconds(100)) return;
        last_ = time;
        const std::string text = "GenKWX: " + std::to_string(files) + " of " +
                                 std::to_string(totals_.files) + " files, " + mebibytes(bytes) +
                                 " of " + mebibytes(totals_.bytes) + " MiB";
        std::string line = "\r" + text;
        if (text.size() < width_) line += std::string(width_ - text.size(), ' ');
        width_ = std::max(width_, text.size());
        (void)platform::write_text(platform::standard_error, line);  // a view only
    }

    void clear() {
        if (!shown_ || width_ == 0) return;
        (void)platform::write_text(platform::standard_error,  // a view only
                                   "\r" + std::string(width_, ' ') + "\r");
        width_ = 0;
    }

private:
    // One decimal: a folder of small texts moves in tenths.
    static std::string mebibytes(std::uint64_t bytes) {
        const std::uint64_t tenths = bytes * 10 / (1024 * 1024);
        return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
    }

    bool shown_;
    list_totals totals_;
    std::size_t width_ = 0;
    std::chrono::steady_clock::time_point last_{};
};

// The files in flight, in input order: the main thread adds at the back
// and tells from the front; workers take the next one not yet started.
struct job_queue {
    std::mutex lock;
    std::condition_variable work;      // a job to start, or the end
    std::condition_variable finished;  // a job done
    std::deque<std::unique_ptr<file_job>> jobs;
    std::size_t started = 0;  // of `jobs`, from the front
    std::size_t done = 0;     // of `jobs`, not yet told
    std::size_t batch = 1;
    bool closing = false;

    // Whether the main thread has lines to tell: waking it for each file
    // would cost a system call or two a file, so it is woken for a batch,
    // or for the last ones.
    bool worth_telling() const {
        return !jobs.empty() && jobs.front()->done && (done >= batch || done == jobs.size());
    }
};

void work(job_queue& queue, worker& own) {
    // An interruption is taken by the main thread: what it undoes is the
    // same whichever worker registered it. (Held around the threads' start
    // instead, the start hangs under qemu-user.)
    platform::leave_interrupts_to_other_threads();
    while (true) {
        file_job* job = nullptr;
        {
            std::unique_lock<std::mutex> hold(queue.lock);
            queue.work.wait(hold, [&] { return queue.closing || queue.started < queue.jobs.size(); });
            if (queue.started == queue.jobs.size()) return;
            job = queue.jobs[queue.started++].get();
        }
        own.convert(*job);
        bool wake = false;
        {
            const std::lock_guard<std::mutex> hold(queue.lock);
            job->done = true;
            ++queue.done;
            wake = queue.worth_telling();
        }
        if (wake) queue.finished.notify_all();
    }
}

// The output folder, made where it is missing, each folder from the one
// above it: through open folders, as the folders below it are.
std::error_code open_output_folder(const std::string& name, platform::directory& folder) {
    const std::size_t root = platform::root_length(name);
    if (const std::error_code error = platform::directory::open(name.substr(0, root), folder)) {
        return error;
    }
    std::size_t i = root;
    while (i < name.size()) {
        std::size_t end = i;
        while (end < name.size() && !platform::separates_names(name[end])) ++end;
        const std::string part = name.substr(i, end - i);
        if (!part.empty() && part != ".") {
            platform::directory next;
            if (const std::error_code error = folder.open_subfolder(part, part != "..", next)) {
                return error;
            }
            folder = std::move(next);
        }
        i = end + 1;
    }
    return {};
}

}  // namespace

int run_batch(const batch_options& options, name_list& names) {
    list_totals totals;
    std::vector<bool> absent;
    if (!check_names(options, names, totals, absent)) return 1;

    platform::directory root;
    if (const std::error_code error = open_output_folder(options.output_folder, root)) {
        complain(because("Can't open output folder " + shown_name(options.output_folder), error));
        return 1;
    }

    const unsigned count = options.jobs != 0 ? options.jobs : available_processors();
    std::vector<std::unique_ptr<worker>> workers;
    for (unsigned i = 0; i < count; ++i) {
        workers.push_back(std::make_unique<worker>(options, root));
    }
    job_queue queue;
    std::vector<std::thread> threads;
    for (auto& own : workers) threads.emplace_back(work, std::ref(queue), std::ref(*own));

    progress_line progress(!options.quiet && platform::is_terminal(platform::standard_error),
                           totals);
    const bool status_on_terminal = platform::is_terminal(platform::standard_output);
    // Enough files in flight to keep every worker busy while one slow file
    // holds up the telling; few enough that memory does not grow with them.
    const std::size_t window = static_cast<std::size_t>(count) * 8;
    queue.batch = window / 2;
    bool all_converted = true;
    bool output_lost = false;
    std::uint64_t files_done = 0;
    std::uint64_t bytes_done = 0;

    // Tells the front job's outcome; false when there is none done yet.
    const auto tell_front = [&](std::unique_lock<std::mutex>& hold) {
        if (queue.jobs.empty() || !queue.jobs.front()->done) return false;
        std::unique_ptr<file_job> job = std::move(queue.jobs.front());
        queue.jobs.pop_front();
        --queue.started;
        --queue.done;
        hold.unlock();
        // The progress line gives way to a line on its terminal.
        if (!job->messages.empty() ||
            (!options.quiet && job->converted && status_on_terminal)) {
            progress.clear();
        }
        for (const std::string& line : job->messages) complain(line);
        if (!job->converted && !job->passed_over) all_converted = false;
        if (job->converted && !options.quiet && !output_lost &&
            platform::write_line(platform::standard_output, job->status_line)) {
            if (!platform::reader_has_left(platform::standard_output)) {
                complain("Can't write to standard output");
            }
            output_lost = true;
        }
        ++files_done;
        bytes_done += job->bytes;
        progress.update(files_done, bytes_done);
        hold.lock();
        return true;
    };

    std::string name;
    std::size_t index = 0;
    bool list_failed = false;
    if (const std::error_code error = names.start()) {
        complain(because("Can't read the list of input files", error));
        list_failed = true;
    }
    while (!list_failed && !output_lost && names.next(name)) {
        auto job = std::make_unique<file_job>();
        job->input_name = name;
        job->listed = names.listed();
        // A list read again may differ from the one checked: the check's
        // answer then only spares a lookup that the exclusive link repeats.
        job->absent = index < absent.size() && absent[index];
        ++index;
        // Checked already: every name has a place.
        (void)place_of(name, job->place);
        std::unique_lock<std::mutex> hold(queue.lock);
        queue.finished.wait(hold, [&] { return queue.jobs.size() < window || queue.worth_telling(); });
        while (tell_front(hold)) {
        }
        queue.jobs.push_back(std::move(job));
        hold.unlock();
        queue.work.notify_one();
    }
    if (names.error()) {
        complain(names.failure());
        list_failed = true;
    }
    {
        std::unique_lock<std::mutex> hold(queue.lock);
        queue.closing = true;
        queue.work.notify_all();
        while (!queue.jobs.empty()) {
            queue.finished.wait(hold, [&] { return queue.worth_telling(); });
            while (tell_front(hold)) {
            }
        }
    }
    for (std::thread& thread : threads) thread.join();
    progress.clear();
    if (!options.quiet && !output_lost && platform::close(platform::standard_output)) {
        if (!platform::reader_has_left(platform::standard_output)) {
            complain("Can't write to standard output");
        }
        output_lost = true;
    }
    return all_converted && !output_lost && !list_failed ? 0 : 1;
}

}  // namespace genkwx
