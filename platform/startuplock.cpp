#include "startuplock.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace pellumin::platform {

void createStartupLock(const std::string &name) {
    const char *dir = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = dir && *dir ? dir : "/tmp";
    // Kept open on purpose: the lock lives as long as the process.
    (void)::open((folder + "/" + name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

} // namespace pellumin::platform
