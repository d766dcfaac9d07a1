#pragma once
// The pieces behind the machine identity values, apart so they can be checked.
#include <string>

namespace pellumin::services {

// PRETTY_NAME of an os-release text, unquoted; empty when missing.
std::string OsReleasePrettyName(const std::string &osRelease);
// name (or "Linux") + " (Version 6.1, Build 0, 64-bit Edition)" from a kernel release.
std::string FormatOsDescription(const std::string &name, const std::string &kernelRelease,
                                bool is64Bit);
// The id this program sends for a machine id: keyed hash, GUID form; empty for none.
std::string MachineGuidFromId(const std::string &machineId);
// "en_US" -> "en-US"; "C", "POSIX" and language-only names give the empty text.
std::string LocaleTag(const std::string &qtLocaleName);

} // namespace pellumin::services
