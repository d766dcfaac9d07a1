#pragma once
// The settings store: a few text values under a key derived from the application
// title, and the scrambler for the stored download address.
//
// Windows: the registry key HKEY_CURRENT_USER\<SettingsKeyPath>. Elsewhere: one INI
// file $XDG_CONFIG_HOME/pellumin/<digest>.ini (mode 0600), group "Settings".
#include <cstdint>
#include <stdexcept>
#include <string>

namespace pellumin::services {

class SettingsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// MD5 over one byte per UTF-16 unit of the title (63 for units above 127), as 32
// upper-case hex digits.
std::string SettingsKeyDigest(const std::string &appTitle);
// "SOFTWARE\Microsoft\VS\ServiceModules\" + the digest.
std::string SettingsKeyPath(const std::string &appTitle);
// The INI file that holds the store for a digest (not used on Windows).
std::string SettingsFilePath(const std::string &digest);

class TSettingsStore {
  public:
    // Opens (creates when missing) the store at `keyPath`. Never fails: a store that
    // cannot be opened gives empty reads and failing writes.
    explicit TSettingsStore(const std::string &keyPath);

    // Empty when missing; throws SettingsError when the value is not text.
    std::string ReadString(const std::string &name) const;
    // Throws SettingsError when the value cannot be written.
    void WriteString(const std::string &name, const std::string &text);
    // The value's text as an integer; `def` when missing or not an integer. Throws
    // SettingsError when the value is not text.
    std::int32_t ReadInteger(const std::string &name, std::int32_t def) const;
    void WriteInteger(const std::string &name, std::int32_t value);

    const std::string &location() const { return location_; }

  private:
    std::string location_; // registry path or INI file
};

// The store the update check opened; it stays for the rest of the run.
extern TSettingsStore *SettingsStore;

// ShowUpdate := 0 / 1 in SettingsStore, which must exist. Throw SettingsError.
void SetShowUpdateOff();
void SetShowUpdateOn();

// Integer text as the platform's conversion reads it: optional leading blanks and
// sign, then decimal digits, or hex digits after "$", "x" or "0x" (hex may use all 32
// bits). False when the text is not a 32-bit integer.
bool TryStrToInt(const std::string &text, std::int32_t &value);

inline constexpr std::uint16_t ScrambleSeed = 0x71D9;
inline constexpr std::uint16_t ScrambleMultiplier = 0xC3A5;
inline constexpr std::uint16_t ScrambleAddend = 0x2E17;

// Upper-case hex pairs of the text's UTF-8 bytes, each XORed with a rolling key.
std::string ScrambleText(const std::string &text, std::uint16_t seed);
// The inverse; the empty text when the input is not made of hex pairs (an odd last
// character is ignored).
std::string UnscrambleText(const std::string &text, std::uint16_t seed);

} // namespace pellumin::services
