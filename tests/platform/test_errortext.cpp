/*
 * Checks how errorText turns an exception into the text shown to the user. A full stop is appended
 * after letters, digits, a slash and a non-ASCII character, but not after a full stop, a closing
 * parenthesis, a dash or an empty message. nested builds a two-level chain with
 * std::throw_with_nested, and textOf rethrows it so that errorText receives the outer exception.
 */
#include "errortext.h"

#include <gtest/gtest.h>

#include <stdexcept>

using pellumin::platform::errorText;

namespace {

std::exception_ptr nested(const char *outer, const char *inner) {
    try {
        try {
            throw std::runtime_error(inner);
        } catch (...) {
            // The outer runtime_error carries the inner one as a std::nested_exception, which
            // gives errorText a chain to walk.
            std::throw_with_nested(std::runtime_error(outer));
        }
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

std::string textOf(const std::exception_ptr &p) {
    try {
        std::rethrow_exception(p);
    } catch (const std::exception &e) {
        return errorText(e);
    }
    return "?";
}

} // namespace

TEST(ErrorText, AddsAFullStopAfterCharactersAboveIt) {
    const struct {
        const char *message, *shown;
    } cases[] = {
        {"Bitmaps must be 24 bit", "Bitmaps must be 24 bit."},
        {"Ends with a stop.", "Ends with a stop."},
        {"Unknown picture file extension (.txt)", "Unknown picture file extension (.txt)"},
        {"Ends with a dash-", "Ends with a dash-"},
        {"Ends with a slash/", "Ends with a slash/."},
        {"Ends with 7", "Ends with 7."},
        {"Endet mit \xC3\x9C", "Endet mit \xC3\x9C."},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(errorText(std::runtime_error(c.message)), c.shown) << c.message;
}

TEST(ErrorText, ShowsTheInnermostMessage) {
    // The innermost message wins. It gains a stop unless it already ends with one.
    EXPECT_EQ(textOf(nested("Cannot save", "Disk full")), "Disk full.");
    EXPECT_EQ(textOf(nested("outer", "inner.")), "inner.");
}
