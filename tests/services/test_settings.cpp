// The settings store and the scrambler.
#include "settings.h"
#include "temp_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace pellumin::services;
using pellumin::testing::TempConfigHome;

// The title's UTF-16 units are reduced to one byte each before hashing, so distinct letters can
// share a key, as the two Caf cases show. A character outside the BMP counts as two units. The
// digest is 32 upper-case hex digits, and SettingsKeyPath appends it to a fixed key prefix.
TEST(SettingsKey, OneBytePerUtf16UnitAndUpperCaseHex) {
    struct Case {
        std::string title, digest;
    } cases[] = {
        {"BRINDLEX - Pellumin", "DD0A49DEFC6664AA0A2E02D06DA8B673"},
        {"Caf\xC3\xA9", "42E89FB57D5CD00BBEEA4B0DA53892D0"},                 // Café
        {"Caf\xC3\xA8", "42E89FB57D5CD00BBEEA4B0DA53892D0"},                 // Cafè: same key
        {"\xF0\x9F\x98\x80 - Pellumin", "D0A15B4191738C7D3F6C2A26EB3C6984"}, // two units
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SettingsKeyDigest(c.title), c.digest) << c.title;
    EXPECT_EQ(SettingsKeyPath("BRINDLEX - Pellumin"),
              "SOFTWARE\\Microsoft\\VS\\ServiceModules\\DD0A49DEFC6664AA0A2E02D06DA8B673");
}

// The store lives at <config home>/pellumin/<digest>.ini. Reads before any write give "" and the
// supplied default.
TEST(SettingsStore, KeepsTextInAPrivateIniFile) {
    TempConfigHome home;
    TSettingsStore store(SettingsKeyPath("BRINDLEX - Pellumin"));
    const std::string file = home.path + "/pellumin/DD0A49DEFC6664AA0A2E02D06DA8B673.ini";
    EXPECT_EQ(store.location(), file);
    EXPECT_EQ(store.ReadString("CurrentVersion"), ""); // nothing there yet
    EXPECT_EQ(store.ReadInteger("ShowUpdate", 1), 1);

    store.WriteString("CurrentVersion", "1.7 beta, \"quoted\" = x");
    store.WriteString("Name", "Caf\xC3\xA9");
    store.WriteInteger("ShowUpdate", 0);
    store.WriteString("CurrentVersion", "1.7 beta, \"quoted\" = x"); // second write, same mode

    // A second store on the same path sees the first store's writes, so each write reaches the
    // file without an explicit flush.
    TSettingsStore again(SettingsKeyPath("BRINDLEX - Pellumin"));
    EXPECT_EQ(again.ReadString("CurrentVersion"), "1.7 beta, \"quoted\" = x");
    EXPECT_EQ(again.ReadString("Name"), "Caf\xC3\xA9");
    // An integer written with WriteInteger reads back as plain text.
    EXPECT_EQ(again.ReadString("ShowUpdate"), "0");

    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((home.path + "/pellumin").c_str(), &st), 0);
    // The folder must grant no access to group or others; the file itself must be exactly 0600.
    EXPECT_EQ(st.st_mode & 0077, 0u);
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("[Settings]"), std::string::npos);
}

// The value 1 is the default: it comes back when the value is missing, empty, not a number, has a
// space after the digits, or exceeds the int range (99999999999 > 2147483647). "$10" and "-0x10"
// read as hex, and a leading space is accepted. Values stored as bytes or as a list are not text
// and throw instead.
TEST(SettingsStore, ShowUpdateReadsLikeTheIntegerConversion) {
    TempConfigHome home;
    std::filesystem::create_directories(home.path + "/pellumin");
    struct Case {
        const char *stored; // line in the INI file; nullptr: no value
        int expected;       // -999: the read fails
    } cases[] = {
        {nullptr, 1},
        {"ShowUpdate=0", 0},
        {"ShowUpdate=1", 1},
        {"ShowUpdate=2", 2},
        {"ShowUpdate=yes", 1},
        {"ShowUpdate=", 1},
        {"ShowUpdate=$10", 16},
        {"ShowUpdate=-0x10", -16},
        {"ShowUpdate=\" 7\"", 7},
        {"ShowUpdate=\"7 \"", 1},
        {"ShowUpdate=99999999999", 1},
        {"ShowUpdate=@ByteArray(1)", -999}, // not text
        {"ShowUpdate=1, 2", -999},          // a list, not text
    };
    int n = 0;
    for (const Case &c : cases) {
        // A new title per case (T0, T1, ...) gives every case a fresh file, so no earlier store or
        // file affects the read.
        const std::string title = "T" + std::to_string(n++);
        const std::string file = home.path + "/pellumin/" + SettingsKeyDigest(title) + ".ini";
        {
            std::ofstream out(file, std::ios::trunc);
            out << "[Settings]\n";
            if (c.stored)
                out << c.stored << "\n";
        }
        TSettingsStore store(SettingsKeyPath(title));
        const std::string what = c.stored ? c.stored : "(none)";
        if (c.expected == -999)
            EXPECT_THROW(store.ReadInteger("ShowUpdate", 1), SettingsError) << what;
        else
            EXPECT_EQ(store.ReadInteger("ShowUpdate", 1), c.expected) << what;
    }
}

// When the folder cannot be created, reads quietly fall back to defaults but every write throws.
TEST(SettingsStore, WritesFailLoudlyAndReadsGiveDefaultsWhenTheStoreCannotBeMade) {
    TempConfigHome home;
    // A file where the store's folder should be: nothing can be created there.
    std::ofstream(home.path + "/pellumin") << "in the way";
    TSettingsStore store(SettingsKeyPath("BRINDLEX - Pellumin"));
    EXPECT_EQ(store.ReadString("CurrentURL"), "");
    EXPECT_EQ(store.ReadInteger("ShowUpdate", 1), 1);
    EXPECT_THROW(store.WriteString("InstalledVersion", "1.6"), SettingsError);

    // The helpers write through the global SettingsStore pointer. With it reset to null,
    // SetShowUpdateOff still throws, so a missing store is an error and not a no-op.
    SettingsStore = &store;
    EXPECT_THROW(SetShowUpdateOn(), SettingsError);
    SettingsStore = nullptr;
    EXPECT_THROW(SetShowUpdateOff(), SettingsError);
}

// Each input byte becomes two upper-case hex digits, including NUL and 0xFF bytes and each byte of
// a multibyte letter.
TEST(Scrambler, RoundTripsAndRejectsWhatIsNotHexPairs) {
    const std::string texts[] = {
        "",
        "https://brindlex.example/download/pellumin-1.7/",
        "Caf\xC3\xA9 \xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", // letters of 2-4 bytes
        std::string("\0\x01\xFF", 3),
    };
    for (const std::string &t : texts) {
        const std::string s = ScrambleText(t, ScrambleSeed);
        EXPECT_EQ(s.size(), 2 * t.size());
        EXPECT_EQ(s.find_first_not_of("0123456789ABCDEF"), std::string::npos) << s;
        if (t.find('\xFF') == std::string::npos) {
            EXPECT_EQ(UnscrambleText(s, ScrambleSeed), t);
        }
        // Lower-case digits read the same; a last odd character is dropped.
        std::string lower = s;
        for (char &c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(UnscrambleText(lower, ScrambleSeed), UnscrambleText(s, ScrambleSeed));
        EXPECT_EQ(UnscrambleText(s + "7", ScrambleSeed), UnscrambleText(s, ScrambleSeed));
    }
    // The key runs on: the same letter scrambles differently further on.
    const std::string aa = ScrambleText("aa", ScrambleSeed);
    EXPECT_NE(aa.substr(0, 2), aa.substr(2, 2));
    EXPECT_NE(ScrambleText("a", ScrambleSeed), ScrambleText("a", ScrambleSeed ^ 0x100));

    // A single bad pair such as "G0", " 1" or the "0x" prefix empties the whole result, even after
    // valid pairs. A lone digit also gives "".
    const std::string good = ScrambleText("abc", ScrambleSeed);
    for (const std::string &bad : {std::string("G0"), good.substr(0, 2) + "G0",
                                   good.substr(0, 2) + " 1", std::string("0x12")})
        EXPECT_EQ(UnscrambleText(bad, ScrambleSeed), "") << bad;
    EXPECT_EQ(UnscrambleText("7", ScrambleSeed), "");
}
