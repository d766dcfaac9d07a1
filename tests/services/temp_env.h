#pragma once
// A private temporary folder that serves as XDG_CONFIG_HOME while a test runs.
#include <cstdlib>
#include <filesystem>
#include <stdlib.h>
#include <string>

namespace pellumin::testing {

struct TempConfigHome {
    std::string path;
    TempConfigHome() {
        std::string t =
            (std::filesystem::temp_directory_path() / "pellumin-services-XXXXXX").string();
        if (::mkdtemp(t.data()))
            path = t;
        ::setenv("XDG_CONFIG_HOME", path.c_str(), 1);
        ::unsetenv("PELLUMIN_CA_FILE");
        ::unsetenv("PELLUMIN_ALLOW_HTTP");
    }
    ~TempConfigHome() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

} // namespace pellumin::testing
