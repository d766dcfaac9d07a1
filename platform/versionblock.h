#pragma once
// The executable's version block. On Linux it lives as text in the ELF section
// ".pellumin_version" of the executable and is read back from the file; the
// queries behave like the Windows version API: sub-block paths, the first
// translation, and names compared without regard to case.
//
// Block text, one item a line:
//   VERSIONINFO 1
//   FIXED 1.6.0.0                  (optional: the numeric file version)
//   TRANSLATION 0409 04E4 ...      (language / code page pairs, hex)
//   STRINGS 040904E4               (a string table, then Name=Value lines)
//   END
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pellumin::platform {

inline constexpr const char *kVersionSectionName = ".pellumin_version";

// Raised where the Windows API would set a system error code.
class OsError : public std::runtime_error {
  public:
    OsError(int code, const std::string &reason);
    explicit OsError(); // no code set: "A call to an OS function failed"
    int code() const { return code_; }

  private:
    int code_ = 0;
};

// Error codes used when the block cannot be read (values of the Windows API).
inline constexpr int kErrorResourceDataNotFound = 1812;
inline constexpr int kErrorResourceTypeNotFound = 1813;

struct VersionBlock {
    bool hasFixed = false;
    std::uint32_t fileVersionMS = 0;
    std::uint32_t fileVersionLS = 0;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> translations;
    struct StringTable {
        std::string key;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    std::vector<StringTable> tables;
};

// Raw bytes of the version section of an ELF file. Throws OsError when the file
// cannot be read or has no such section.
std::vector<char> readVersionSection(const std::string &fileName);

// Parses section text; throws OsError(kErrorResourceDataNotFound) when malformed.
VersionBlock parseVersionBlock(const std::string &text);

// Whole read: file -> block. Throws OsError.
VersionBlock loadVersionBlock(const std::string &fileName);

// Query like VerQueryValue on a string path: "\StringFileInfo\<key>\<Name>".
// Returns nullopt when the entry does not exist.
std::optional<std::string> queryString(const VersionBlock &block, const std::string &path);

// "\VarFileInfo\Translation" (trailing backslash allowed): the translation table.
std::optional<std::vector<std::pair<std::uint16_t, std::uint16_t>>>
queryTranslation(const VersionBlock &block, const std::string &path);

// High 32 bits of the fixed file version, or 0xFFFFFFFF when unreadable.
std::uint32_t fileVersionNumber(const std::string &fileName);

} // namespace pellumin::platform
