/*
 * Gives each reason for refusing to write an output the form of a std::error_code, so that it can
 * be passed along like a system error and still be told apart by its category.
 */
#include "platform/refusals.hpp"

#include <string>

namespace genkwx::platform {

namespace {

class refusal_category_type final : public std::error_category {
public:
    const char* name() const noexcept override { return "genkwx output"; }
    // The texts are clauses whose "its" needs the output file mentioned before them.
    std::string message(int value) const override {
        switch (static_cast<refusal>(value)) {
        case refusal::folder_not_writable_and_overwrite_takes_room:
            return "its folder is not writable and its file system may take new room to "
                   "overwrite";
        case refusal::copy_elsewhere_and_overwrite_takes_room:
            return "its old content could be copied only to another file system and its file "
                   "system may take new room to overwrite";
        case refusal::no_room_for_holes:
            return "its file system has too little free room to fill its holes back in if "
                   "the run fails";
        case refusal::no_room_to_put_back:
            return "its file system may take new room to overwrite and has too little free "
                   "room to put its old content back if the run fails";
        }
        // An error_code can hold any int, so a value that matches no case ends here.
        return "refused";
    }
};

}  // namespace

const std::error_category& refusal_category() {
    // Categories compare by address, so every code must refer to this one object; a second
    // instance would make is_refusal miss.
    static const refusal_category_type category;
    return category;
}

std::error_code make_error_code(refusal reason) {
    return {static_cast<int>(reason), refusal_category()};
}

// Looks at the category alone: a system error with the same number is not a refusal.
bool is_refusal(const std::error_code& error) {
    return error.category() == refusal_category();
}

}  // namespace genkwx::platform
