// Rewriting an existing output on real file systems made in loop images
// (ext4 with no reserved blocks, XFS with shared extents, Btrfs with and
// without compression) and seen through FUSE and overlayfs, with the disk
// nearly full. Whatever the run's end, the file system must be as it was
// (exit status 1) or hold the complete markup where the output was, the
// file still itself (exit status 0). What the machine cannot set up is
// skipped with the reason.

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/posix/ioctl_request.hpp"
#include "tests/tool/file_systems.hpp"

namespace genkwx::testing {
namespace {

namespace fs = std::filesystem;

constexpr bool system_extras = GENKWX_SYSTEM_EXTRAS_BUILT;

// What a file is, beyond its name: compared before and after a run.
struct file_record {
    std::string bytes;
    off_t size = 0;
    ino_t inode = 0;
    nlink_t links = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    std::map<std::string, std::string> attributes;
    long flags = -1;

    bool operator==(const file_record& o) const {
        return bytes == o.bytes && size == o.size && inode == o.inode && links == o.links && mode == o.mode &&
               owner == o.owner && group == o.group && attributes == o.attributes &&
               flags == o.flags;
    }
};

file_record record_of(const std::string& path) {
    file_record r;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return r;
    r.inode = st.st_ino;
    r.links = st.st_nlink;
    r.mode = st.st_mode;
    r.owner = st.st_uid;
    r.group = st.st_gid;
    if (!S_ISREG(st.st_mode)) return r;
    r.size = st.st_size;
    // The filler's bytes are its own business, and hundreds of megabytes.
    if (fs::path(path).filename() != "filler") r.bytes = read_file(path);
    std::string names(4096, '\0');
    const ssize_t listed = ::llistxattr(path.c_str(), names.data(), names.size());
    for (ssize_t at = 0; listed > 0 && at < listed;) {
        const std::string name(names.data() + at);
        at += static_cast<ssize_t>(name.size()) + 1;
        std::string value(4096, '\0');
        const ssize_t got = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        value.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        r.attributes[name] = value;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    int flags = 0;
    // Btrfs marks a file whose data did not compress on its own (chattr's
    // m): the file system's note, not a change the run made.
    if (fd >= 0 && ::ioctl(fd, platform::posix::ioctl_request(&::ioctl, FS_IOC_GETFLAGS), &flags) == 0) r.flags = flags & ~FS_NOCOMP_FL;
    if (fd >= 0) ::close(fd);
    return r;
}

// Every entry of a folder, recorded.
using snapshot = std::map<std::string, file_record>;

snapshot snapshot_of(const std::string& folder) {
    snapshot s;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name == "lost+found") continue;
        s[name] = record_of(entry.path().string());
    }
    return s;
}

// Names of the entries that differ, for the failure message.
std::string differences(const snapshot& before, const snapshot& after) {
    std::string text;
    for (const auto& [name, record] : before) {
        const auto it = after.find(name);
        if (it == after.end()) {
            text += name + " gone; ";
        } else if (!(it->second == record)) {
            const file_record& now = it->second;
            text += name + " changed (";
            if (now.bytes != record.bytes) text += "bytes ";
            if (now.size != record.size) {
                text += "size " + std::to_string(record.size) + "->" + std::to_string(now.size) + " ";
            }
            if (now.inode != record.inode || now.links != record.links) text += "identity ";
            if (now.mode != record.mode || now.owner != record.owner || now.group != record.group) {
                text += "mode or owner ";
            }
            if (now.attributes != record.attributes) text += "attributes ";
            if (now.flags != record.flags) text += "flags ";
            text += "); ";
        }
    }
    for (const auto& entry : after) {
        if (before.count(entry.first) == 0) text += entry.first + " appeared; ";
    }
    return text;
}

std::uint64_t free_bytes(const std::string& folder) {
    struct statvfs st;
    if (::statvfs(folder.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

// Takes all but `left` bytes of the free room.
bool fill_until(const std::string& folder, std::uint64_t left) {
    // What was written is counted once it is on the disk.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ::syncfs(dir);
    ::close(dir);
    const std::uint64_t free = free_bytes(folder);
    if (free <= left) return true;
    const std::string filler = folder + "/filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return false;
    const int result = ::posix_fallocate(fd, 0, static_cast<off_t>(free - left));
    // Btrfs counts what it has not written yet only roughly.
    ::syncfs(fd);
    ::close(fd);
    return result == 0;
}

// A text of about `size` bytes: lines that compress well, or (`varied`)
// numbers that compress to about half.
std::string text_of_size(std::size_t size, bool varied) {
    std::string text;
    text.reserve(size);
    unsigned n = 0;
    std::uint64_t state = 88172645463325252ull;
    char number[24];
    while (text.size() < size) {
        if (!varied) {
            text += "line " + std::to_string(n++) + " {with} \\escapes\\\n";
            continue;
        }
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::snprintf(number, sizeof number, "%016llx}\n", static_cast<unsigned long long>(state));
        text += number;
    }
    return text;
}

// A file of `size` bytes with data only in its first and last 64 KiB.
void write_sparse(const std::string& path, std::uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(64 * 1024, 'd');
    ASSERT_EQ(::pwrite(fd, block.data(), block.size(), 0), static_cast<ssize_t>(block.size()));
    ASSERT_EQ(::pwrite(fd, block.data(), block.size(), static_cast<off_t>(size - block.size())),
              static_cast<ssize_t>(block.size()));
    ::close(fd);
}

// A file system in a loop image in the scratch folder, mounted on "disk".
class DiskImage : public ToolTest {
protected:
    void TearDown() override {
        if (!fuse_view.empty()) shell("fusermount -u " + fuse_view);
        if (!overlay.empty()) ::umount(overlay.c_str());
        if (mounted) shell("umount " + at("disk"));
    }

    // Why the image cannot be had here, or nothing once it is mounted.
    std::string mount_image(const std::string& package, const std::string& make,
                            std::uint64_t size, const std::string& options) {
        if (::geteuid() != 0) return "loop mounts need root";
        const std::string program = make.substr(0, make.find(' '));
        if (!shell("command -v " + program)) return "no " + program + " (Debian package " + package + ")";
        const std::string image = at("image");
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT, 0600);
        const bool sized = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
        if (fd >= 0) ::close(fd);
        if (!sized) {
            ADD_FAILURE() << "cannot make " << image << " of " << size << " bytes";
            return "";
        }
        if (!shell(make + " " + image)) return make + " failed";
        fs::create_directory(at("disk"));
        if (!shell("mount -o loop" + (options.empty() ? "" : "," + options) + " " + image + " " +
                   at("disk"))) {
            return "cannot mount a loop image (" + make + ", " + options + ")";
        }
        mounted = true;
        return "";
    }

    // bindfs over the image, on "view"; why not, or nothing.
    std::string view_through_fuse() {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
        if (!shell("command -v bindfs")) return "no bindfs (Debian package bindfs)";
        fs::create_directory(at("view"));
        if (!shell("bindfs " + at("disk") + " " + at("view"))) return "bindfs failed";
        fuse_view = at("view");
        return "";
    }

    bool mounted = false;
    std::string fuse_view;
    std::string overlay;
};

// One rewrite on a nearly full disk, and the promise checked.
struct rewrite_case {
    const char* name;
    std::uint64_t old_size;    // of the output before
    bool sparse;               // data at its head and tail only
    bool shared;               // a copy of another file sharing its blocks
    std::size_t text_size;     // of the input
    std::uint64_t left;        // free bytes left before the run
    int exit_default;          // expected: the default build (-1: either, the
                               // file system's accounting decides)
    int exit_without_extras;   // ... and the build without system extras
    bool varied = false;       // a text that compresses less
};

// `kept`: the file the message names as holding the old content, already
// checked and removed; the output may then have changed.
void expect_promise_kept(const process_result& result, const snapshot& before,
                         const std::string& folder, const std::string& out,
                         const std::string& expected, bool kept) {
    const snapshot after = snapshot_of(folder);
    if (result.exit_code == 0 || kept) {
        if (result.exit_code == 0) {
            EXPECT_TRUE(same_bytes(read_file(folder + "/" + out), expected));
            EXPECT_TRUE(same_bytes(read_file(folder + "/twin"), expected));
        }
        // The file itself, and nothing else changed.
        EXPECT_EQ(after.size(), before.size()) << differences(before, after);
        for (const auto& [name, record] : before) {
            const auto it = after.find(name);
            ASSERT_TRUE(it != after.end()) << name;
            file_record was = record;
            if (name == out || name == "twin") {
                was.bytes = it->second.bytes;
                was.size = it->second.size;
            }
            EXPECT_TRUE(was == it->second) << name << " changed";
        }
    } else {
        EXPECT_TRUE(after == before) << differences(before, after);
    }
}

// `copy_on_write`: a file system where even writing the old content back
// can run out of room, so that a run may end with it kept in a file the
// message names.
void run_rewrites(const std::string& input, const std::string& folder, const std::string& disk,
                  bool copy_on_write, const std::vector<rewrite_case>& cases,
                  const std::function<process_result(const std::vector<std::string>&)>& run) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = folder + "/out.kwx";
        if (c.sparse) {
            write_sparse(out, c.old_size);
        } else if (c.shared) {
            write_file(disk + "/original", std::string(static_cast<std::size_t>(c.old_size), 'o'));
            ASSERT_TRUE(shell("cp --reflink=always " + disk + "/original " + out))
                << "no shared extents here";
        } else {
            write_file(out, std::string(static_cast<std::size_t>(c.old_size), 'o'));
        }
        // Hard-linked: rewritten in place, whatever the build.
        fs::create_hard_link(out, folder + "/twin");
        const std::string text = text_of_size(c.text_size, c.varied);
        write_file(input, text);
        ASSERT_TRUE(fill_until(disk, c.left));
        // Beneath FUSE, whose cache may hold a link's old pages.
        const snapshot before = snapshot_of(disk);
        const auto result = run({"--overwrite", "in.txt", out});
        const int expected_exit = system_extras ? c.exit_default : c.exit_without_extras;
        if (expected_exit >= 0) {
            EXPECT_EQ(result.exit_code, expected_exit) << result.err;
        }
        const std::string failed =
            "Can't write output file " + out + because(std::errc::no_space_on_device);
        const std::string kept_marker = "; its old content is kept in " + folder + "/";
        bool kept = false;
        if (result.exit_code == 1 && result.err.find(kept_marker) != std::string::npos) {
            // Also a sparse file without extras: the holes the copy filled
            // may have got no blocks when the disk filled up, so that even
            // the old content's zeros find no room there.
            EXPECT_TRUE(copy_on_write || (c.sparse && !system_extras)) << result.err;
            const std::size_t at = result.err.find(kept_marker) + kept_marker.size();
            const std::string name = result.err.substr(at, result.err.size() - at - 1);
            EXPECT_TRUE(same_bytes(read_file(disk + "/" + name), before.at("out.kwx").bytes));
            fs::remove(disk + "/" + name);
            kept = true;
        } else if (result.exit_code == 1) {
            // A refusal made before the file changed says why, after the
            // message, on its line.
            const std::string refused =
                banner + newline + "Can't write output file " + out + ": ";
            EXPECT_TRUE(result.err == lines({banner, failed}) ||
                        (result.err.compare(0, refused.size(), refused) == 0 &&
                         result.err.find('\n', refused.size()) == result.err.size() - 1))
                << result.err;
        }
        expect_promise_kept(result, before, disk, "out.kwx", markup(text, false), kept);
        for (const char* name : {"out.kwx", "twin", "filler", "original"}) {
            fs::remove(folder + "/" + name);
            fs::remove(disk + "/" + name);
        }
        const int fd = ::open(disk.c_str(), O_RDONLY | O_DIRECTORY);
        ::syncfs(fd);
        ::close(fd);
    }
}

constexpr std::uint64_t MiB = 1024 * 1024;

// ext4 reserves: holes are allocated before the first old byte is
// overwritten. Without the extras the old content is copied aside, which
// a sparse file needs its full size for.
TEST_F(DiskImage, Ext4WithoutReservedBlocks) {
    GENKWX_SET_UP_OR_SKIP(mount_image("e2fsprogs", "mkfs.ext4 -q -F -m 0", 32 * MiB, ""));
    run_rewrites(at("in.txt"), at("disk"), at("disk"), false,
                 {
                     {"sparse output, little room", 12 * MiB, true, false, 8 * MiB, 12 * MiB, 1, 1},
                     // Without extras the old content's copy takes its full size: it may not fit.
                     {"sparse output, room", 12 * MiB, true, false, 4 * MiB, 20 * MiB, 0, -1},
                     {"full output, room to grow but not to copy it", 6 * MiB, false, false,
                      8 * MiB, 12 * MiB, 0, 1},
                 },
                 [this](const std::vector<std::string>& a) { return run(a); });
}

// XFS shares extents between copies: overwriting them takes new blocks,
// which are unshared before the first old byte is overwritten.
TEST_F(DiskImage, XfsWithSharedExtents) {
    GENKWX_SET_UP_OR_SKIP(mount_image("xfsprogs", "mkfs.xfs -q -f -m reflink=1", 320 * MiB, ""));
    run_rewrites(at("in.txt"), at("disk"), at("disk"), false,
                 {
                     {"shared output, room for the markup alone", 16 * MiB, false, true, 10 * MiB,
                      14 * MiB, 1, 1},
                     {"shared output, room for the markup and part of its copy", 16 * MiB, false,
                      true, 10 * MiB, 18 * MiB, 1, 1},
                     // Without extras sharing is unknown: room to copy it, for the
                     // markup and to write it back is asked first.
                     {"shared output, room, not to write it back", 16 * MiB, false, true, 10 * MiB,
                      40 * MiB, 0, 1},
                     {"shared output, room", 16 * MiB, false, true, 10 * MiB, 80 * MiB, 0, 0},
                 },
                 [this](const std::vector<std::string>& a) { return run(a); });
}

// Btrfs copies on write, so room reserved in a file is no room for
// overwriting it: the old content is copied aside (sharing its blocks where
// it can) and written back on failure.
TEST_F(DiskImage, BtrfsCompressed) {
    GENKWX_SET_UP_OR_SKIP(mount_image("btrfs-progs", "mkfs.btrfs -q -f", 256 * MiB, "compress=zstd"));
    run_rewrites(at("in.txt"), at("disk"), at("disk"), true,
                 {
                     {"room 80 % of the markup's", 30 * MiB, false, false, 24 * MiB, 20 * MiB, -1,
                      -1, true},
                     {"room about the markup's", 30 * MiB, false, false, 24 * MiB, 26 * MiB, -1,
                      -1, true},
                     {"little room", 30 * MiB, false, false, 24 * MiB, 4 * MiB, 1, 1, true},
                     {"room, not to write it back", 30 * MiB, false, false, 24 * MiB, 80 * MiB, 0,
                      1, true},
                     {"room", 30 * MiB, false, false, 24 * MiB, 160 * MiB, 0, 0, true},
                 },
                 [this](const std::vector<std::string>& a) { return run(a); });
}

TEST_F(DiskImage, BtrfsUncompressed) {
    GENKWX_SET_UP_OR_SKIP(mount_image("btrfs-progs", "mkfs.btrfs -q -f", 256 * MiB, ""));
    run_rewrites(at("in.txt"), at("disk"), at("disk"), true,
                 {
                     {"room for the markup alone", 30 * MiB, false, false, 24 * MiB, 36 * MiB, 1,
                      1},
                     {"room", 30 * MiB, false, false, 24 * MiB, 120 * MiB, 0, 0},
                 },
                 [this](const std::vector<std::string>& a) { return run(a); });
}

// FUSE says nothing of how it stores a file: the old content is copied
// aside even over ext4, and room to write it back is asked first.
TEST_F(DiskImage, FuseOverExt4) {
    GENKWX_SET_UP_OR_SKIP(mount_image("e2fsprogs", "mkfs.ext4 -q -F -m 0", 32 * MiB, ""));
    GENKWX_SET_UP_OR_SKIP(view_through_fuse());
    run_rewrites(at("in.txt"), at("view"), at("disk"), false,
                 {
                     {"sparse output, little room", 12 * MiB, true, false, 8 * MiB, 12 * MiB, 1, 1},
                     // Nothing tells that overwriting takes no room: room to copy
                     // the old content, for the markup and to write it back.
                     {"room to grow, not to write it back", 6 * MiB, false, false, 4 * MiB,
                      20 * MiB, 1, 1},
                     {"room", 3 * MiB, false, false, 2 * MiB, 20 * MiB, 0, 0},
                 },
                 [this](const std::vector<std::string>& a) { return run(a); });
}

}  // namespace
}  // namespace genkwx::testing
