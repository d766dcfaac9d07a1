#pragma once
// The pieces behind the machine identity values, apart so they can be checked.
#include <string>

namespace pellumin::services {

// PRETTY_NAME of an os-release text, unquoted; empty when missing.
std::string OsReleasePrettyName(const std::string &osRelease);
// name (or "Linux") + " (Version 6.1, Build 0, 64-bit Edition)" from a kernel release.
std::string FormatOsDescription(const std::string &name, const std::string &kernelRelease,
                                bool is64Bit);
// The Windows form: the version's name from the naming table, then
// " Service Pack N" when one is installed, then " (Version 10.0, Build 19045, 64-bit Edition)".
std::string WindowsOsName(unsigned major, unsigned minor, bool server, bool x64, bool serverR2);
std::string FormatWindowsOsDescription(const std::string &name, unsigned servicePack,
                                       unsigned major, unsigned minor, unsigned build, bool x64);
// The id this program sends for a machine id: keyed hash, GUID form; empty for none.
std::string MachineGuidFromId(const std::string &machineId);
// "en_US" -> "en-US"; "C", "POSIX" and language-only names give the empty text.
std::string LocaleTag(const std::string &qtLocaleName);

} // namespace pellumin::services
