// A regular input is read to the size it had when it was opened: whatever
// is added while the run reads it (its own markup among it) stays unread.

#include <filesystem>
#include <fstream>
#include <istream>
#include <iterator>

#include "platform/files.hpp"
#include "tests/tool/tool_fixture.hpp"
#include "tool/file_streams.hpp"

namespace genkwx::testing {
namespace {

class InputSize : public ToolTest {};

// Past the buffer's area, so that the limit is met in the middle of a read.
std::string sized_text(std::size_t size) {
    std::string text;
    while (text.size() < size) text += "some line {x}\n";
    text.resize(size);
    return text;
}

TEST_F(InputSize, ReadStopsAtTheLimit) {
    const std::string text = sized_text(300 * 1024 + 7);
    const std::string added = sized_text(200 * 1024);
    struct limit_case {
        const char* name;
        std::uint64_t limit;
        bool shrink;  // cut to half the text after the buffer was made
        std::string expected;
    };
    const std::vector<limit_case> cases = {
        {"limited to the size at open: the growth stays unread", text.size(), false, text},
        {"unlimited: the growth is read", file_input_buffer::no_limit, false, text + added},
        {"limited short of the end", 1000, false, text.substr(0, 1000)},
        {"shrunk below the limit: read to the new end", text.size(), true,
         text.substr(0, text.size() / 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(at("in.txt"), text);
        platform::file_handle file = platform::no_file;
        ASSERT_FALSE(platform::open_for_reading(at("in.txt"), file));
        std::string read;
        {
            file_input_buffer buffer(file, c.limit);
            if (c.shrink) {
                std::filesystem::resize_file(at("in.txt"), text.size() / 2);
            } else {
                std::ofstream(at("in.txt"), std::ios::binary | std::ios::app) << added;
            }
            std::istream in(&buffer);
            read.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            EXPECT_FALSE(buffer.failed());
        }
        EXPECT_FALSE(platform::close(file));
        EXPECT_TRUE(same_bytes(read, c.expected));
    }
}

// A file that tells no size, as the kernel's own in /proc do, is read to
// its end.
TEST_F(InputSize, FileWithoutSizeIsReadToItsEnd) {
    const std::string name = "/proc/version";
    if (!std::filesystem::exists(name)) GTEST_SKIP() << "no " << name;
    ASSERT_EQ(std::filesystem::file_size(name), 0u);
    std::ifstream in(name, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(content.empty());
    const auto result = run({name});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, markup(content, false));
}

}  // namespace
}  // namespace genkwx::testing
