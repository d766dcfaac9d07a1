// The feedback window's rules: the e-mail validator, the feedback text, the fields
// and the reply that counts as received.
#include "feedbackrules.h"

#include <gtest/gtest.h>

using namespace pellumin::ui;

namespace {

QString withCode(const char *before, char16_t code, const char *after) {
    return QString::fromLatin1(before) + QChar(code) + QString::fromLatin1(after);
}

} // namespace

TEST(IsValidEmail, FollowsTheAddressRules) {
    struct Case {
        QString address;
        bool valid;
    } cases[] = {
        // Rejected.
        {"", false},
        {"user.example.com", false},  // no at sign
        {"user@example", false},      // a single label
        {"user@1example.com", false}, // label starts with a digit
        {"user@example.9com", false},
        {"user@example-.com", false}, // label ends with a hyphen
        {"user@example.com-", false},
        {"user.@example.com", false},  // full stop before the at sign
        {"us..er@example.com", false}, // two full stops in a row
        {"user@example..com", false},
        {"user@example.com.", false}, // trailing full stop
        {".user@example.com", false},
        {"us er@example.com", false}, // blank outside quotes
        {"user@exa mple.com", false},
        {" user@example.com", false},
        {withCode("us", 0x0100, "er@example.com"), false}, // above 255 outside quotes
        {withCode("us", 0x4E2D, "er@example.com"), false},
        {withCode("user@ex", 0x00E9, "mple.com"), false}, // domain is ASCII only
        {"user@@example.com", false},
        {"@example.com", false},
        {"user@-example.com", false},
        {"user@example.c_m", false},
        {"\"unterminated@example.com", false},
        {"\"a\"b@example.com", false},                   // a quote must be followed by @ or .
        {withCode("\"a", 13, "b\"@example.com"), false}, // CR inside quotes
        {withCode("\"a", 0x0100, "\"@example.com"), false},
        // Accepted.
        {"user@example.com", true},
        {"first.last@mail.example.org", true},
        {"\"john smith\"@example.com", true},           // quoted local part with blanks
        {withCode("j", 0x00E9, "r@example.com"), true}, // a letter from 128 to 255
        {withCode("", 0x00FF, "@example.com"), true},
        {"user@ex--ample.com", true}, // two hyphens inside a label
        {"a-b@x1.y2", true},
        {"!#$%&'*+-=?^_`{|}~@example.com", true},
        {"\"a\\\"b\"@example.com", true},                 // backslash escape of a quote
        {"\"a\\\\\"@example.com", true},                  // escaped backslash
        {withCode("\"a\\", 13, "b\"@example.com"), true}, // an escaped CR is any character
        {withCode("\"a", 10, "b\"@example.com"), true},   // LF inside quotes
        {withCode("\"a", 0x00FF, "\"@example.com"), true},
        {"\"a\".\"b\"@example.com", true},
        {"a.\"b\"@example.com", true},
        {"\"\"@example.com", true},
        {"user@EXAMPLE.COM", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsValidEmail(c.address), c.valid) << c.address.toStdString();
}

TEST(IsValidEmail, AtomCharacterBoundaries) {
    struct Case {
        char16_t code;
        bool atom;
    } cases[] = {
        {32, false}, {33, true},   {34, false}, {35, true},  {39, true},   {40, false},
        {41, false}, {42, true},   {44, false}, {45, true},  {46, false},  {47, false},
        {48, true},  {58, false},  {59, false}, {60, false}, {61, true},   {62, false},
        {63, true},  {64, false},  {91, false}, {92, false}, {93, false},  {94, true},
        {126, true}, {127, false}, {128, true}, {255, true}, {256, false}, {0xFFFF, false},
        {0, false},  {13, false},
    };
    int members = 0;
    for (char16_t c = 0; c < 256; ++c)
        members += IsAtomChar(c) ? 1 : 0;
    EXPECT_EQ(members, 208);
    for (const Case &c : cases) {
        EXPECT_EQ(IsAtomChar(c.code), c.atom) << int(c.code);
        // As the whole local part, an atom character makes a valid address.
        EXPECT_EQ(IsValidEmail(QString(QChar(c.code)) + "@example.com"), c.atom) << int(c.code);
    }
}

TEST(FeedbackText, CaptionsThenTrimmedMemo) {
    struct Case {
        bool like, dislike;
        QString memo;
        QString text;
    } cases[] = {
        {false, false, "   \n\t ", ""},
        {true, false, "", "I like it!\r"},
        {false, true, "", "I dislike it!\r"},
        {true, true, "x", "I like it!\rI dislike it!\rx"},
        {false, false, "\n\n  first\nsecond  \n\n", "first\r\nsecond"},
        {true, false, "a\n\nb", "I like it!\ra\r\n\r\nb"},
        {false, false, QString("\x01\x1f") + "x" + QChar(0x7f), "x" + QString(QChar(0x7f))},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FeedbackText("I like it!", c.like, "I dislike it!", c.dislike, c.memo), c.text)
            << c.memo.toStdString();
}

TEST(FeedbackFields, EmailOnlyWhenGiven) {
    EXPECT_EQ(FeedbackFields("BRINDLEX - Pellumin", "1.6", "good\r\n", ""),
              (std::vector<std::string>{"cmd=feedback", "appname=BRINDLEX - Pellumin",
                                        "version=1.6", "feedback=good\r\n"}));
    EXPECT_EQ(FeedbackFields("T", "1.6", QString("caf") + QChar(0xE9), "a@b.cd"),
              (std::vector<std::string>{"cmd=feedback", "appname=T", "version=1.6",
                                        "feedback=caf\xC3\xA9", "email=a@b.cd"}));
}

TEST(IsFeedbackReceived, OnlyExactOk) {
    struct Case {
        std::string reply;
        bool received;
    } cases[] = {
        {"OK", true},
        {"\r\n\r\nOK\r\n\r\n", true},
        {"  OK\t", true},
        {"\nOK\n", true},
        {"ok", false},
        {"OK.", false},
        {"Ok", false},
        {"", false},
        {"O\nK", false},
        {"OK\nOK", false},
        {"<html>OK</html>", false},
        {"\xEF\xBB\xBFOK", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsFeedbackReceived(c.reply), c.received) << c.reply;
}
