/*
 * Reads a text version block stored in a named section of a little-endian ELF file, parses it into
 * a VersionBlock, and answers Windows-style path queries against it. readVersionSection checks the
 * ELF header and section header table against the file size, finds the section by exact name
 * through the section-name string table, and returns its bytes. parseVersionBlock turns that text
 * into the fixed version, translations and string tables, and loadVersionBlock chains the two. The
 * query functions only read a parsed block, and fileVersionNumber turns any OsError into
 * 0xFFFFFFFF.
 */
#include "versionblock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace pellumin::platform {

namespace {

// Lowers ASCII letters only; every other byte, including each byte of a multi-byte UTF-8
// character, passes through unchanged.
std::string lower(std::string s) {
    for (auto &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

bool equalNoCase(const std::string &a, const std::string &b) {
    return lower(a) == lower(b);
}

// Empty pieces are dropped, so leading, trailing and doubled backslashes vanish:
// "\StringFileInfo\040904E4\ProductName\" gives three parts.
std::vector<std::string> splitPath(const std::string &path) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '\\') {
            if (!cur.empty())
                parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        parts.push_back(cur);
    return parts;
}

template <class T> T readLe(const char *p) {
    T v{};
    std::memcpy(&v, p, sizeof v); // ELF files we read are little-endian, like the host
    return v;
}

} // namespace

OsError::OsError(int code, const std::string &reason)
    : std::runtime_error("System Error.  Code: " + std::to_string(code) + ".\r\n" + reason),
      code_(code) {}

OsError::OsError() : std::runtime_error("A call to an OS function failed") {}

std::vector<char> readVersionSection(const std::string &fileName) {
    std::ifstream f(fileName, std::ios::binary);
    // errno is used only when the failed open left one set; otherwise ENOENT is reported.
    if (!f)
        throw OsError(errno ? errno : ENOENT, std::strerror(errno ? errno : ENOENT));
    const auto notFound = [] {
        return OsError(kErrorResourceTypeNotFound,
                       "The specified resource type cannot be found in the image file.");
    };
    f.seekg(0, std::ios::end);
    const auto fileSize = std::uint64_t(f.tellg());
    f.seekg(0);
    char ident[64] = {};
    // The first 64 bytes cover the whole ELF header of either class. ident[5] must be 1
    // (little-endian data), and ident[4] must be 1 (32-bit) or 2 (64-bit).
    if (!f.read(ident, 64) ||
        std::memcmp(ident,
                    "\x7f"
                    "ELF",
                    4) != 0 ||
        ident[5] != 1)
        throw notFound();
    const bool is64 = ident[4] == 2;
    if (!is64 && ident[4] != 1)
        throw notFound();
    const std::uint64_t shoff =
        is64 ? readLe<std::uint64_t>(ident + 0x28) : readLe<std::uint32_t>(ident + 0x20);
    const std::uint16_t shentsize = readLe<std::uint16_t>(ident + (is64 ? 0x3A : 0x2E));
    const std::uint16_t shnum = readLe<std::uint16_t>(ident + (is64 ? 0x3C : 0x30));
    const std::uint16_t shstrndx = readLe<std::uint16_t>(ident + (is64 ? 0x3E : 0x32));
    const std::uint16_t minEnt = is64 ? 64 : 40;
    // shoff > fileSize is tested first so fileSize - shoff cannot wrap, and the product is taken
    // in 64 bits. For example, shoff 1000 with 20 entries of 64 bytes needs fileSize of at least
    // 2280.
    if (shnum == 0 || shentsize < minEnt || shstrndx >= shnum || shoff > fileSize ||
        std::uint64_t(shnum) * shentsize > fileSize - shoff)
        throw notFound();
    std::vector<char> headers(std::size_t(shnum) * shentsize);
    f.seekg(std::streamoff(shoff));
    if (!f.read(headers.data(), std::streamsize(headers.size())))
        throw notFound();
    struct Section {
        std::uint32_t name;
        std::uint64_t offset, size;
    };
    auto section = [&](unsigned i) {
        const char *h = headers.data() + std::size_t(i) * shentsize;
        if (is64)
            return Section{readLe<std::uint32_t>(h), readLe<std::uint64_t>(h + 0x18),
                           readLe<std::uint64_t>(h + 0x20)};
        return Section{readLe<std::uint32_t>(h), readLe<std::uint32_t>(h + 0x10),
                       readLe<std::uint32_t>(h + 0x14)};
    };
    // Rejects ranges outside the file or over cap before allocating. A zero size skips the read
    // and returns an empty vector.
    auto readRange = [&](std::uint64_t off, std::uint64_t size, std::uint64_t cap) {
        if (off > fileSize || size > fileSize - off || size > cap)
            throw notFound();
        std::vector<char> out(static_cast<std::size_t>(size));
        f.seekg(std::streamoff(off));
        if (size && !f.read(out.data(), std::streamsize(size)))
            throw notFound();
        return out;
    };
    const Section strs = section(shstrndx);
    // The name table is capped at 1 MiB and the version section at 64 KiB, so a corrupt size
    // cannot force a huge allocation.
    const auto names = readRange(strs.offset, strs.size, 1u << 20);
    const std::string wanted = kVersionSectionName;
    for (unsigned i = 0; i < shnum; ++i) {
        const Section s = section(i);
        if (s.name >= names.size())
            continue;
        const char *n = names.data() + s.name;
        const std::size_t maxLen = names.size() - s.name;
        // strnlen stops at the table's end when the last name has no terminator. Comparing the
        // length first makes this an exact match, so a longer name with the wanted prefix is
        // passed over. The first matching section wins.
        if (strnlen(n, maxLen) == wanted.size() &&
            std::memcmp(n, wanted.data(), wanted.size()) == 0)
            return readRange(s.offset, s.size, 1u << 16);
    }
    throw notFound();
}

VersionBlock parseVersionBlock(const std::string &text) {
    const auto bad = [] {
        return OsError(kErrorResourceDataNotFound,
                       "The specified image file did not contain a resource section.");
    };
    std::istringstream in(text);
    std::string line;
    VersionBlock block;
    bool header = false, ended = false;
    VersionBlock::StringTable *table = nullptr;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Blank lines and lines starting with NUL are skipped, so NUL padding after the text is
        // harmless. Text after END is never read.
        if (line.empty() || line[0] == '\0')
            continue;
        if (!header) {
            if (line != "VERSIONINFO 1")
                throw bad();
            header = true;
            continue;
        }
        if (line == "END") {
            ended = true;
            break;
        }
        if (line.rfind("FIXED ", 0) == 0) {
            unsigned a, b, c, d;
            char tail;
            if (std::sscanf(line.c_str() + 6, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 ||
                a > 0xFFFF || b > 0xFFFF || c > 0xFFFF || d > 0xFFFF)
                throw bad();
            block.hasFixed = true;
            block.fileVersionMS = (a << 16) | b;
            block.fileVersionLS = (c << 16) | d;
        } else if (line.rfind("TRANSLATION", 0) == 0) {
            // Tokens are read as hex pairs: "TRANSLATION 0409 04E4" adds (0x0409, 0x04E4). A lone
            // last token is dropped, and a token that is not hex throws.
            std::istringstream pairs(line.substr(11));
            std::string lang, cp;
            while (pairs >> lang >> cp) {
                try {
                    block.translations.emplace_back(std::uint16_t(std::stoul(lang, nullptr, 16)),
                                                    std::uint16_t(std::stoul(cp, nullptr, 16)));
                } catch (const std::exception &) {
                    throw bad();
                }
            }
        } else if (line.rfind("STRINGS ", 0) == 0) {
            block.tables.push_back({line.substr(8), {}});
            // table is re-pointed after every push_back, since growing tables may move its
            // elements.
            table = &block.tables.back();
        } else {
            const auto eq = line.find('=');
            // A Name=Value line before any STRINGS line is malformed. Only the first '=' splits,
            // so a value may contain more.
            if (!table || eq == std::string::npos)
                throw bad();
            table->entries.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        }
    }
    if (!header || !ended)
        throw bad();
    return block;
}

VersionBlock loadVersionBlock(const std::string &fileName) {
    const auto bytes = readVersionSection(fileName);
    return parseVersionBlock(std::string(bytes.begin(), bytes.end()));
}

// Tables are searched in order. A table whose key matches but lacks the name does not end the
// search, so a later table with the same key can still answer.
std::optional<std::string> queryString(const VersionBlock &block, const std::string &path) {
    const auto parts = splitPath(path);
    if (parts.size() != 3 || !equalNoCase(parts[0], "StringFileInfo"))
        return std::nullopt;
    for (const auto &t : block.tables) {
        if (!equalNoCase(t.key, parts[1]))
            continue;
        for (const auto &[name, value] : t.entries)
            if (equalNoCase(name, parts[2]))
                return value;
    }
    return std::nullopt;
}

std::optional<std::vector<std::pair<std::uint16_t, std::uint16_t>>>
queryTranslation(const VersionBlock &block, const std::string &path) {
    const auto parts = splitPath(path);
    // The whole list is returned, not just its first pair. An empty list gives nullopt, as if the
    // entry did not exist.
    if (parts.size() != 2 || !equalNoCase(parts[0], "VarFileInfo") ||
        !equalNoCase(parts[1], "Translation") || block.translations.empty())
        return std::nullopt;
    return block.translations;
}

std::uint32_t fileVersionNumber(const std::string &fileName) {
    try {
        const VersionBlock b = loadVersionBlock(fileName);
        return b.hasFixed ? b.fileVersionMS : 0xFFFFFFFFu;
    } catch (const OsError &) {
        return 0xFFFFFFFFu;
    }
}

} // namespace pellumin::platform
