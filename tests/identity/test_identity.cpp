/*
 * Tests reading a program's version block, both from the running test executable and from small
 * ELF files built on the fly whose one named section holds a text block. writeElf lays out those
 * files, and kBlock is a block with two string tables in which the first translation names the
 * second table. Each test reads a file through GetEXEVersionData and platform::fileVersionNumber,
 * then checks the filled fields, the packed version number or the OsError text. The last two tests
 * check the titles that setUpIdentity derives and the host that vendorHost picks.
 */
#include "identity.h"
#include "versionblock.h"
#include "versioninfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

using namespace pellumin;
namespace fs = std::filesystem;

namespace {

// Writes a minimal little-endian ELF64 file whose only named section holds text.
fs::path writeElf(const std::string &name, const std::string &sectionName,
                  const std::string &contents) {
    // The section-name table starts with a NUL, so offset 0 is the empty name. sectionName sits at
    // offset 1 and ".shstrtab" at 2 + sectionName.size(); these are the offsets that section()
    // gets below.
    const std::string shstr = std::string("\0", 1) + sectionName + '\0' + ".shstrtab" + '\0';
    // The 64-byte ELF64 header is zero-filled first and written later; the contents start right
    // after it.
    std::string file(64, '\0');
    const std::size_t dataOff = file.size();
    file += contents;
    const std::size_t strOff = file.size();
    file += shstr;
    // Pads to 8 bytes so that the section header table starts aligned.
    while (file.size() % 8)
        file += '\0';
    const std::size_t shoff = file.size();
    // Copies v in the host's byte order to offset at; the target bytes must already exist in file.
    auto put = [&](std::size_t at, auto v) { std::memcpy(&file[at], &v, sizeof v); };
    std::memcpy(&file[0],
                "\x7f"
                "ELF",
                4);
    file[4] = 2; // 64-bit
    file[5] = 1; // little-endian
    // ELF version 1.
    file[6] = 1;
    // e_shoff, the offset of the section header table.
    put(0x28, std::uint64_t(shoff));
    // The ELF64 header size, the section header size of 64 and a count of 3 headers, with section
    // 2 as the name table. Section 0 stays all zero as the null section.
    put(0x34, std::uint16_t(64));
    put(0x3A, std::uint16_t(64));
    put(0x3C, std::uint16_t(3));
    put(0x3E, std::uint16_t(2));
    // Must come before section(), since put writes in place and cannot grow the string.
    file.resize(shoff + 3 * 64, '\0');
    auto section = [&](int i, std::uint32_t nameOff, std::uint64_t off, std::uint64_t size) {
        const std::size_t h = shoff + std::size_t(i) * 64;
        put(h, nameOff);
        put(h + 0x18, off);
        put(h + 0x20, size);
    };
    // Section 1 carries sectionName and spans the contents; section 2 carries ".shstrtab" and
    // spans the name table.
    section(1, 1, dataOff, contents.size());
    section(2, std::uint32_t(2 + sectionName.size()), strOff, shstr.size());
    // Each test removes its file once it is done with it.
    const fs::path p = fs::temp_directory_path() / ("pellumin-test-" + name);
    std::ofstream(p, std::ios::binary) << file;
    return p;
}

const char *kBlock = "VERSIONINFO 1\n"
                     "FIXED 2.10.3.4\n"
                     "TRANSLATION 0409 04E4 0407 04B0\n"
                     "STRINGS 040704B0\n"
                     "CompanyName=Wrong table\n"
                     "STRINGS 040904E4\n"
                     "CompanyName=BRINDLEX\n"
                     "OriginalFilename=tool\n"
                     "ProductName=Big Photo Tool\n"
                     "END\n";

} // namespace

// The test executable carries the same version block as the program. The packed number 0x00010006
// holds major 1 in the high 16 bits and minor 6 in the low 16.
TEST(VersionBlock, RunningExecutableCarriesTheBuiltBlock) {
    TEXEVersionData data;
    GetEXEVersionData(executablePath(), data);
    EXPECT_EQ(data.CompanyName, "BRINDLEX");
    EXPECT_EQ(data.ProductName, "Pellumin");
    EXPECT_EQ(data.FileDescription, "Pellumin");
    EXPECT_EQ(data.FileVersion, "1.6.0.0");
    EXPECT_EQ(data.OriginalFileName, "pellumin"); // entry spelled OriginalFilename
    EXPECT_EQ(data.PrivateBuild, "");
    EXPECT_EQ(data.SpecialBuild, "");
    EXPECT_EQ(platform::fileVersionNumber(executablePath()), 0x00010006u);

    // AppTitle joins the company and product names with " - ".
    setUpIdentity();
    EXPECT_EQ(AppTitle, "BRINDLEX - Pellumin");
    EXPECT_EQ(AppVersionText, "1.6");
}

// Comments is set beforehand because the block has no Comments entry: a missing entry must leave
// the field as it was.
TEST(VersionBlock, FirstTranslationAndCaseInsensitiveNames) {
    const auto p = writeElf("multi", platform::kVersionSectionName, kBlock);
    TEXEVersionData data;
    data.Comments = "kept";
    GetEXEVersionData(p.string(), data);
    EXPECT_EQ(data.CompanyName, "BRINDLEX");
    EXPECT_EQ(data.OriginalFileName, "tool");
    EXPECT_EQ(data.ProductName, "Big Photo Tool");
    EXPECT_EQ(data.Comments, "kept"); // missing entries leave the field alone
    EXPECT_EQ(versionText(platform::fileVersionNumber(p.string())), "2.10");
    fs::remove(p);
}

// Prints the high and low 16-bit halves in decimal: 0x0002000A gives 2 and 10, so "2.10".
TEST(VersionBlock, VersionTexts) {
    EXPECT_EQ(versionText(0x00010006u), "1.6");
    EXPECT_EQ(versionText(0x0002000Au), "2.10");
    EXPECT_EQ(versionText(0u), "0.0");
    EXPECT_EQ(versionText(0xFFFFFFFFu), "65535.65535");
}

// With no FIXED line, fileVersionNumber returns all bits set, and ProductName stays empty because
// the block lacks it.
TEST(VersionBlock, NoFixedVersionGivesAllBitsSet) {
    const auto p = writeElf("nofixed", platform::kVersionSectionName,
                            "VERSIONINFO 1\nTRANSLATION 0409 04E4\nSTRINGS 040904E4\n"
                            "CompanyName=BRINDLEX\nEND\n");
    EXPECT_EQ(platform::fileVersionNumber(p.string()), 0xFFFFFFFFu);
    TEXEVersionData data;
    GetEXEVersionData(p.string(), data);
    EXPECT_EQ(data.ProductName, "");
    fs::remove(p);
}

// Every unreadable input must throw an OsError whose text starts with "System Error.  Code: N."
// and CRLF. For a missing file the system's own message follows.
TEST(VersionBlock, UnreadableBlocksRaiseTheSystemError) {
    const auto noSection = writeElf("nosection", ".other", "whatever");
    const auto noTranslation = writeElf("notrans", platform::kVersionSectionName,
                                        "VERSIONINFO 1\nSTRINGS 040904E4\nCompanyName=X\nEND\n");
    const auto garbage = writeElf("garbage", platform::kVersionSectionName, "\x01\x02 not a block");
    const fs::path text = fs::temp_directory_path() / "pellumin-test-text";
    std::ofstream(text) << "plain text";
    struct Case {
        fs::path file;
        std::string expectedStart;
    } cases[] = {
        {noSection, "System Error.  Code: 1813.\r\n"},
        {noTranslation, "System Error.  Code: 1813.\r\n"},
        {garbage, "System Error.  Code: 1812.\r\n"},
        {text, "System Error.  Code: 1813.\r\n"},
        {"/nonexistent/pellumin", "System Error.  Code: 2.\r\nNo such file or directory"},
    };
    for (const Case &c : cases) {
        TEXEVersionData data;
        try {
            GetEXEVersionData(c.file.string(), data);
            ADD_FAILURE() << c.file << " read without error";
        } catch (const platform::OsError &e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.expectedStart, 0), 0u)
                << c.file << ": " << e.what();
        }
        // After a failed read the fields stay empty, and fileVersionNumber gives all bits set
        // instead of throwing.
        EXPECT_EQ(data.CompanyName, "");
        EXPECT_EQ(platform::fileVersionNumber(c.file.string()), 0xFFFFFFFFu);
    }
    for (const auto &p : {noSection, noTranslation, garbage, text})
        fs::remove(p);
}

TEST(VersionBlock, CorruptSectionTablesAreRefused) {
    // Section headers pointing past the end of the file must not be followed.
    auto p = writeElf("corrupt", platform::kVersionSectionName, kBlock);
    {
        std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(0x28);
        // Overwrites e_shoff with an offset far past the end of the file.
        const std::uint64_t farAway = 1ull << 40;
        f.write(reinterpret_cast<const char *>(&farAway), 8);
    }
    TEXEVersionData data;
    EXPECT_THROW(GetEXEVersionData(p.string(), data), platform::OsError);
    fs::remove(p);
}

// setenv changes the whole process, so the variable is unset again before the built-in host is
// checked.
TEST(Identity, VendorHostComesFromTheEnvironmentWhenSet) {
    ::setenv("PELLUMIN_SERVICE_HOST", "127.0.0.1:8080", 1);
    EXPECT_EQ(vendorHost(), "127.0.0.1:8080");
    ::unsetenv("PELLUMIN_SERVICE_HOST");
    EXPECT_EQ(vendorHost(), "brindlex.example");
}
