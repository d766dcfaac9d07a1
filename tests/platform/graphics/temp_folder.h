/*
 * Creates a uniquely named folder under the temp directory and deletes it, with its contents, on
 * destruction.
 */
#pragma once
// A fresh folder per test (CTest runs suites at once), removed afterwards.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace pellumin::gfx::testing {

class TempFolder {
  public:
    TempFolder() {
        std::string pattern = std::filesystem::temp_directory_path() / "pellumin-gfx-XXXXXX";
        // mkdtemp fills in the XXXXXX in place. On failure path_ stays empty, so ok() is false and
        // nothing is removed.
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    bool ok() const { return !path_.empty(); }
    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

} // namespace pellumin::gfx::testing
