/*
 * Keeps a few named text values for the program in a "Settings" group, stored in the registry on
 * Windows and in an owner-only INI file elsewhere, at a place derived from an MD5 digest of the
 * application title. TSettingsStore holds only that location; every read and write opens a new
 * QSettings, and integers go in as decimal text and come back through TryStrToInt.
 * SetShowUpdateOff and SetShowUpdateOn need the global SettingsStore to be set first. ScrambleText
 * and UnscrambleText form a pair that must be given the same seed, and both advance their rolling
 * key from the scrambled byte.
 */
#include "settings.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QString>

#include <cstdlib>
#include <memory>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pellumin::services {

// Stays null until the update check opens a store; the ShowUpdate setters throw while it is null.
TSettingsStore *SettingsStore = nullptr;

namespace {

const char kSection[] = "Settings";

QString keyFor(const std::string &name) {
    // Every name lands in one group, e.g. "ShowUpdate" becomes "Settings/ShowUpdate".
    return QString::fromLatin1(kSection) + u'/' + QString::fromStdString(name);
}

#ifndef _WIN32
// The store holds the download address and when updates were announced: keep it to
// its owner. QSettings replaces the file atomically and keeps an existing file's mode.
void prepareFile(const std::string &file) {
    // A missing folder is created and limited to its owner; if mkpath fails nothing else is done.
    // The file is then created empty with mode 0600 when it does not exist yet; O_CREAT leaves an
    // existing file and its mode as they are, and a failed open is ignored.
    const QFileInfo info(QString::fromStdString(file));
    QDir dir = info.dir();
    if (!dir.exists()) {
        if (!dir.mkpath(QStringLiteral(".")))
            return;
        ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
    }
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}
#endif

} // namespace

std::string SettingsKeyDigest(const std::string &appTitle) {
    const QString title = QString::fromStdString(appTitle);
    QByteArray bytes;
    bytes.reserve(title.size());
    // Each UTF-16 unit becomes one byte, with anything above 127 turned into '?', so "Café" hashes
    // the bytes "Caf?" and a character outside the Basic Multilingual Plane counts as two '?'.
    for (const QChar unit : title)
        bytes.append(unit.unicode() < 128 ? char(unit.unicode()) : '?');
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper().toStdString();
}

std::string SettingsKeyPath(const std::string &appTitle) {
    return "SOFTWARE\\Microsoft\\VS\\ServiceModules\\" + SettingsKeyDigest(appTitle);
}

std::string SettingsFilePath(const std::string &digest) {
    std::string base;
    // XDG_CONFIG_HOME is used only when it is an absolute path; then a non-empty HOME, then Qt's
    // home path, each of the last two with "/.config" added.
    if (const char *x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/')
        base = x;
    else if (const char *home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.config";
    else
        base = QDir::homePath().toStdString() + "/.config";
    return base + "/pellumin/" + digest + ".ini";
}

TSettingsStore::TSettingsStore(const std::string &keyPath) {
#ifdef _WIN32
    location_ = "HKEY_CURRENT_USER\\" + keyPath;
#else
    // Elsewhere only the part after the last backslash is kept, which for a SettingsKeyPath result
    // is the digest, giving <base>/pellumin/<digest>.ini.
    const std::size_t slash = keyPath.find_last_of('\\');
    location_ = SettingsFilePath(slash == std::string::npos ? keyPath : keyPath.substr(slash + 1));
#endif
}

// Every access opens the store afresh and closes it again, so one failure does not
// stick to the next access and changes by another process are seen.
namespace {
std::unique_ptr<QSettings> openStore(const std::string &location) {
#ifdef _WIN32
    return std::make_unique<QSettings>(QString::fromStdString(location), QSettings::NativeFormat);
#else
    return std::make_unique<QSettings>(QString::fromStdString(location), QSettings::IniFormat);
#endif
}
} // namespace

std::string TSettingsStore::ReadString(const std::string &name) const {
    const auto s = openStore(location_);
    // An absent value gives an invalid QVariant and so the empty text; a value that is present but
    // not a string, such as a registry number, throws instead.
    const QVariant v = s->value(keyFor(name));
    if (!v.isValid())
        return {};
    if (v.typeId() != QMetaType::QString)
        throw SettingsError("Invalid data type for '" + name + "'");
    return v.toString().toStdString();
}

void TSettingsStore::WriteString(const std::string &name, const std::string &text) {
#ifndef _WIN32
    // The file is made with mode 0600 before QSettings touches it, so a new store never starts
    // with wider rights; the mode is set again after the write.
    prepareFile(location_);
#endif
    const auto s = openStore(location_);
    s->setValue(keyFor(name), QString::fromStdString(text));
    // sync writes the change out now, so status reflects this write.
    s->sync();
    if (s->status() != QSettings::NoError)
        throw SettingsError("Failed to set data for '" + name + "'");
#ifndef _WIN32
    ::chmod(location_.c_str(), 0600);
#endif
}

std::int32_t TSettingsStore::ReadInteger(const std::string &name, std::int32_t def) const {
    // A missing value reads as the empty text, which TryStrToInt rejects, so def comes back; a
    // non-text value still throws from ReadString.
    const std::string text = ReadString(name);
    std::int32_t value = 0;
    return TryStrToInt(text, value) ? value : def;
}

void TSettingsStore::WriteInteger(const std::string &name, std::int32_t value) {
    WriteString(name, std::to_string(value));
}

void SetShowUpdateOff() {
    if (!SettingsStore)
        throw SettingsError("The settings store is not open");
    SettingsStore->WriteInteger("ShowUpdate", 0);
}

void SetShowUpdateOn() {
    if (!SettingsStore)
        throw SettingsError("The settings store is not open");
    SettingsStore->WriteInteger("ShowUpdate", 1);
}

bool TryStrToInt(const std::string &text, std::int32_t &value) {
    // Examples: " -0x10" skips the blank, takes the sign, reads hex 16 and gives -16; "$FFFFFFFF"
    // gives -1 because hex uses all 32 bits; "-2147483648" is accepted but "2147483648" is not. A
    // sign or prefix with no digits after it, and any trailing character such as a blank, gives
    // false.
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    bool hex = false;
    if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i >= n)
        return false;
    std::uint64_t acc = 0;
    for (; i < n; ++i) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        acc = acc * (hex ? 16 : 10) + std::uint64_t(d);
        // Checking after each digit keeps acc within 32 bits, so the 64-bit accumulator can never
        // wrap.
        if (acc > 0xFFFFFFFFull)
            return false;
    }
    if (hex) {
        const auto bits = std::uint32_t(acc);
        // Negating as unsigned wraps, so "-$1" gives the bits 0xFFFFFFFF, which is -1.
        value = std::int32_t(negative ? std::uint32_t(0u - bits) : bits);
        return true;
    }
    if (negative ? acc > 2147483648ull : acc > 2147483647ull)
        return false;
    value = negative ? std::int32_t(-std::int64_t(acc)) : std::int32_t(acc);
    return true;
}

std::string ScrambleText(const std::string &text, std::uint16_t seed) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 2);
    std::uint16_t key = seed;
    // Each byte is XORed with the key's high byte and the key then advances from that output byte,
    // so every pair depends on all bytes before it; the result is twice the input length, and
    // empty text gives empty text.
    for (const unsigned char b : text) {
        const auto c = std::uint8_t(b ^ (key >> 8));
        key = std::uint16_t((key + c) * ScrambleMultiplier + ScrambleAddend);
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

std::string UnscrambleText(const std::string &text, std::uint16_t seed) {
    auto digit = [](char ch) {
        if (ch >= '0' && ch <= '9')
            return ch - '0';
        if (ch >= 'A' && ch <= 'F')
            return ch - 'A' + 10;
        if (ch >= 'a' && ch <= 'f')
            return ch - 'a' + 10;
        return -1;
    };
    const std::size_t pairs = text.size() / 2;
    std::string out;
    out.reserve(pairs);
    std::uint16_t key = seed;
    for (std::size_t i = 0; i < pairs; ++i) {
        const int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return {};
        const auto c = std::uint8_t(hi * 16 + lo);
        out += char(c ^ (key >> 8));
        // The key advances from the scrambled byte c, the same value ScrambleText used, which
        // keeps both keys in step.
        key = std::uint16_t((key + c) * ScrambleMultiplier + ScrambleAddend);
    }
    // Damaged bytes must not leave invalid UTF-8 behind.
    return QString::fromUtf8(out.data(), qsizetype(out.size())).toUtf8().toStdString();
}

} // namespace pellumin::services
