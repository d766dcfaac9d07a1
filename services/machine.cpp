// Values that describe this machine, sent with the update check.
#include "client.h"
#include "machine.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QLocale>
#include <QMessageAuthenticationCode>

#ifdef _WIN32
#include <windows.h>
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

std::string OsReleasePrettyName(const std::string &osRelease) {
    std::size_t pos = 0;
    while (pos < osRelease.size()) {
        std::size_t end = osRelease.find('\n', pos);
        if (end == std::string::npos)
            end = osRelease.size();
        const std::string line = osRelease.substr(pos, end - pos);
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

std::string MachineGuidFromId(const std::string &machineId) {
    std::string id = machineId;
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' '))
        id.pop_back();
    if (id.empty())
        return {};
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
    if (us == std::string::npos || us == 0 || us + 1 >= qtLocaleName.size())
        return {};
    return qtLocaleName.substr(0, us) + "-" + qtLocaleName.substr(us + 1);
}

#ifdef _WIN32

namespace {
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
    return narrow(buf, int(size) - 1);
}

std::string GetMachineGuid() {
    HKEY key = nullptr;
    const REGSAM tries[] = {KEY_READ, STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS,
                            KEY_QUERY_VALUE};
    for (REGSAM access : tries)
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0,
                          access | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS)
            break;
    if (!key)
        return {};
    wchar_t buf[256] = {};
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
    if (gethostname(buf, sizeof buf - 1) != 0)
        return {};
    std::string name(buf);
    if (const std::size_t dot = name.find('.'); dot != std::string::npos)
        name.resize(dot);
    if (name.size() > 15)
        name.resize(15);
    return name;
}

std::string GetUserNameText() {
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
    std::getline(f, id);
    return MachineGuidFromId(id);
}

#endif

std::string OsDescription() {
#ifdef _WIN32
    return FormatOsDescription("Windows", "", sizeof(void *) == 8);
#else
    std::string release;
    if (std::ifstream f("/etc/os-release", std::ios::binary); f)
        release.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    utsname u{};
    std::string kernel, machine;
    if (uname(&u) == 0) {
        kernel = u.release;
        machine = u.machine;
    }
    const bool is64 = machine.find("64") != std::string::npos || machine == "s390x";
    return FormatOsDescription(OsReleasePrettyName(release), kernel, is64);
#endif
}

std::string StartupLocaleName() {
    // Taken once, from the locale the process started with.
    static const std::string name = LocaleTag(QLocale::system().name().toStdString());
    return name;
}

} // namespace pellumin::services
