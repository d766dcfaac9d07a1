// Values that describe this machine, sent with the update check.
#include "machine.h"
#include "client.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QLocale>
#include <QMessageAuthenticationCode>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <lm.h>
#include <string>
#else
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <fstream>
#include <vector>

namespace pellumin::services {

namespace {

// Keys the machine id to this program: the service sees a stable id for the
// machine, but never the id other programs can see.
constexpr char kMachineIdKey[] = "Pellumin installation id / 2024";

} // namespace

// Walks the text one '\n'-separated line at a time and takes the first line that starts with
// PRETTY_NAME=; 12 is the length of that prefix. One pair of matching single or double quotes is
// stripped, then each backslash is dropped and the character after it kept, so PRETTY_NAME="A
// \"b\"" gives A "b". No such line gives the empty text.
std::string OsReleasePrettyName(const std::string &osRelease) {
    std::size_t pos = 0;
    while (pos < osRelease.size()) {
        std::size_t end = osRelease.find('\n', pos);
        if (end == std::string::npos)
            end = osRelease.size();
        const std::string line = osRelease.substr(pos, end - pos);
        // When the last line has no newline, end equals the size, so pos passes it and the loop
        // stops.
        pos = end + 1;
        if (line.rfind("PRETTY_NAME=", 0) != 0)
            continue;
        std::string v = line.substr(12);
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        std::string out;
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (v[i] == '\\' && i + 1 < v.size())
                ++i;
            out += v[i];
        }
        return out;
    }
    return {};
}

std::string FormatOsDescription(const std::string &name, const std::string &kernelRelease,
                                bool is64Bit) {
    // "6.1.0-18-amd64" gives 6, 1 and 0; missing numbers count as 0.
    unsigned long nums[3] = {0, 0, 0};
    // Reads up to three runs of digits, each ended by a dot; a run without digits, or any
    // character other than a dot after a run, stops the scan and leaves the rest at 0. For example
    // "5.15" with an empty name gives "Linux (Version 5.15, Build 0, 64-bit Edition)".
    std::size_t i = 0;
    for (int k = 0; k < 3; ++k) {
        unsigned long v = 0;
        bool any = false;
        while (i < kernelRelease.size() && kernelRelease[i] >= '0' && kernelRelease[i] <= '9') {
            v = v * 10 + unsigned(kernelRelease[i] - '0');
            any = true;
            ++i;
        }
        if (!any)
            break;
        nums[k] = v;
        if (i < kernelRelease.size() && kernelRelease[i] == '.')
            ++i;
        else
            break;
    }
    return (name.empty() ? std::string("Linux") : name) + " (Version " + std::to_string(nums[0]) +
           "." + std::to_string(nums[1]) + ", Build " + std::to_string(nums[2]) + ", " +
           (is64Bit ? "64-bit Edition" : "32-bit Edition") + ")";
}

std::string WindowsOsName(unsigned major, unsigned minor, bool server, bool x64, bool serverR2) {
    // Versions are keyed as major * 100 + minor, so 6.3 becomes 603 and 10.0 becomes 1000; any
    // version not listed gives plain "Windows", and serverR2 only matters for 5.2 servers.
    const unsigned v = major * 100 + minor;
    // On 5.2 only an x64 workstation is XP; the others take the server names.
    if (v == 502 && !server && !x64)
        server = true;
    switch (v) {
    case 500:
        return "Windows 2000";
    case 501:
        return "Windows XP";
    case 502:
        return server ? (serverR2 ? "Windows Server 2003 R2" : "Windows Server 2003")
                      : "Windows XP";
    case 600:
        return server ? "Windows Server 2008" : "Windows Vista";
    case 601:
        return server ? "Windows Server 2008 R2" : "Windows 7";
    case 602:
        return server ? "Windows Server 2012" : "Windows 8";
    case 603:
        return server ? "Windows Server 2012 R2" : "Windows 8.1";
    case 1000:
        return server ? "Windows Server 2016" : "Windows 10";
    default:
        return "Windows";
    }
}

// The service pack part is added only when servicePack is above 0, so ("Windows 7", 1, 6, 1, 7601,
// true) gives "Windows 7 Service Pack 1 (Version 6.1, Build 7601, 64-bit Edition)".
std::string FormatWindowsOsDescription(const std::string &name, unsigned servicePack,
                                       unsigned major, unsigned minor, unsigned build, bool x64) {
    std::string out = name;
    if (servicePack > 0)
        out += " Service Pack " + std::to_string(servicePack);
    return out + " (Version " + std::to_string(major) + "." + std::to_string(minor) + ", Build " +
           std::to_string(build) + ", " + (x64 ? "64-bit Edition" : "32-bit Edition") + ")";
}

std::string MachineGuidFromId(const std::string &machineId) {
    // Trailing newlines, carriage returns and blanks are trimmed first, so the id read with or
    // without its line end gives the same result; an id that is empty after trimming gives the
    // empty text.
    std::string id = machineId;
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' '))
        id.pop_back();
    if (id.empty())
        return {};
    // HMAC-SHA256 of the id under the program's key; only the first 16 of the 32 bytes are kept,
    // as 32 lower-case hex digits split 8-4-4-4-12 like a GUID.
    const QByteArray mac = QMessageAuthenticationCode::hash(
        QByteArray::fromStdString(id), QByteArray(kMachineIdKey), QCryptographicHash::Sha256);
    const QByteArray hex = mac.left(16).toHex();
    const std::string h = hex.toStdString();
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
           "-" + h.substr(20, 12);
}

std::string LocaleTag(const std::string &qtLocaleName) {
    // "en_US" -> "en-US"; the C locale and names without a country give nothing.
    const std::size_t us = qtLocaleName.find('_');
    // Only the first underscore splits, so a name such as "a_b_c" gives "a-b_c"; a leading
    // underscore, or nothing after it, gives the empty text.
    if (us == std::string::npos || us == 0 || us + 1 >= qtLocaleName.size())
        return {};
    return qtLocaleName.substr(0, us) + "-" + qtLocaleName.substr(us + 1);
}

#ifdef _WIN32

namespace {
// The first call only measures the UTF-8 length and the second fills the string; n counts wide
// characters without a terminator, so no NUL ends up in the result.
std::string narrow(const wchar_t *w, int n) {
    if (n <= 0)
        return {};
    const int len = WideCharToMultiByte(CP_UTF8, 0, w, n, nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(len), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, n, out.data(), len, nullptr, nullptr);
    return out;
}
} // namespace

std::string GetComputerNameText() {
    wchar_t buf[16] = {};
    DWORD size = 16;
    GetComputerNameW(buf, &size);
    return narrow(buf, int(size));
}

std::string GetUserNameText() {
    wchar_t buf[255];
    DWORD size = 255;
    if (!GetUserNameW(buf, &size) || size == 0)
        return "Unknown";
    // The size reported by GetUserNameW counts the terminating NUL, which the minus one leaves
    // out.
    return narrow(buf, int(size) - 1);
}

std::string GetMachineGuid() {
    HKEY key = nullptr;
    // Access masks are tried from broadest to narrowest; KEY_WOW64_64KEY makes a 32-bit build read
    // the 64-bit view of the key. If every open fails, key stays null and the empty text is
    // returned.
    const REGSAM tries[] = {
        KEY_READ, STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, KEY_QUERY_VALUE};
    for (REGSAM access : tries)
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0,
                          access | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS)
            break;
    if (!key)
        return {};
    wchar_t buf[256] = {};
    // One wide character is held back from the size so the zeroed buffer keeps a terminator, and
    // wcsnlen stops at 255 in any case.
    DWORD type = 0, size = sizeof buf - sizeof(wchar_t);
    std::string out;
    if (RegQueryValueExW(key, L"MachineGuid", nullptr, &type, reinterpret_cast<BYTE *>(buf),
                         &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ))
        out = narrow(buf, int(wcsnlen(buf, 255)));
    RegCloseKey(key);
    return out;
}

#else

std::string GetComputerNameText() {
    char buf[256] = {};
    // The buffer is zeroed and one byte is held back from gethostname, so a cut-off name still
    // ends in NUL.
    if (gethostname(buf, sizeof buf - 1) != 0)
        return {};
    std::string name(buf);
    // The name is cut at its first dot and then to 15 characters, e.g.
    // "workstation-number-7.local" gives "workstation-num".
    if (const std::size_t dot = name.find('.'); dot != std::string::npos)
        name.resize(dot);
    if (name.size() > 15)
        name.resize(15);
    return name;
}

std::string GetUserNameText() {
    // sysconf may report no limit (-1), in which case a 16 KiB buffer is used. The effective user
    // is looked up, and an empty name or one of 255 bytes or more gives "Unknown", the same text
    // as the Windows failure path.
    long bufSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(std::size_t(bufSize > 0 ? bufSize : 16384));
    passwd pw{};
    passwd *found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found ||
        !found->pw_name)
        return "Unknown";
    const std::string name(found->pw_name);
    if (name.empty() || name.size() >= 255)
        return "Unknown";
    return name;
}

std::string GetMachineGuid() {
    std::ifstream f("/etc/machine-id", std::ios::binary);
    if (!f)
        return {};
    std::string id;
    // Only the first line is read; MachineGuidFromId trims what is left of a line end.
    std::getline(f, id);
    return MachineGuidFromId(id);
}

#endif

std::string OsDescription() {
#ifdef _WIN32
    OSVERSIONINFOEXW vi{};
    vi.dwOSVersionInfoSize = sizeof vi;
#pragma warning(suppress : 4996)
    GetVersionExW(reinterpret_cast<OSVERSIONINFOW *>(&vi));
    unsigned major = vi.dwMajorVersion, minor = vi.dwMinorVersion, build = vi.dwBuildNumber;
    // 601 stands for 6.1, so every version after it, including a 6.2 reported by the query, is
    // re-read below.
    if (major * 100 + minor > 601) {
        // The version query stops at 6.2 for programs without a manifest; kernel32's own
        // product version tells the truth.
        bool fromKernel = false;
        wchar_t path[MAX_PATH];
        if (GetSystemDirectoryW(path, MAX_PATH)) {
            std::wstring file = std::wstring(path) + L"\\kernel32.dll";
            DWORD ignored = 0;
            const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
            std::vector<unsigned char> block(size);
            VS_FIXEDFILEINFO *ffi = nullptr;
            UINT len = 0;
            if (size && GetFileVersionInfoW(file.c_str(), 0, size, block.data()) &&
                VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&ffi), &len) && ffi) {
                // The product version packs major and minor in the high and low words of the MS
                // part and the build in the high word of the LS part.
                major = HIWORD(ffi->dwProductVersionMS);
                minor = LOWORD(ffi->dwProductVersionMS);
                build = HIWORD(ffi->dwProductVersionLS);
                fromKernel = true;
            }
        }
        // When kernel32 gives no version, the workstation query supplies major and minor only, so
        // the build stays the one from the version query.
        if (!fromKernel) {
            WKSTA_INFO_100 *info = nullptr;
            if (NetWkstaGetInfo(nullptr, 100, reinterpret_cast<LPBYTE *>(&info)) == NERR_Success &&
                info) {
                major = info->wki100_ver_major;
                minor = info->wki100_ver_minor;
                NetApiBufferFree(info);
            }
        }
    }
    SYSTEM_INFO si{};
    GetNativeSystemInfo(&si);
    const bool x64 = si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
    // Product type and service pack always come from the version query, even when the numbers were
    // replaced above.
    const bool server = vi.wProductType != VER_NT_WORKSTATION;
    return FormatWindowsOsDescription(
        WindowsOsName(major, minor, server, x64, GetSystemMetrics(SM_SERVERR2) != 0),
        vi.wServicePackMajor, major, minor, build, x64);
#else
    std::string release;
    // A missing os-release leaves the text empty, which leads to the "Linux" fallback name.
    if (std::ifstream f("/etc/os-release", std::ios::binary); f)
        release.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    utsname u{};
    std::string kernel, machine;
    if (uname(&u) == 0) {
        kernel = u.release;
        machine = u.machine;
    }
    // Any machine name containing "64" counts as 64-bit (x86_64, aarch64, ppc64le), plus s390x; a
    // failed uname leaves it empty and so 32-bit.
    const bool is64 = machine.find("64") != std::string::npos || machine == "s390x";
    return FormatOsDescription(OsReleasePrettyName(release), kernel, is64);
#endif
}

std::string StartupLocaleName() {
    // Taken once, from the locale the process started with.
    // Kept past exit handlers: a check may still read it while the process ends.
    static const std::string *name =
        new std::string(LocaleTag(QLocale::system().name().toStdString()));
    return *name;
}

} // namespace pellumin::services
