#pragma once
#include <string>

namespace pellumin::platform {

// Creates (or opens) the named start-up lock and holds it until the process
// ends. Whether another instance holds it is never asked. Failures are ignored.
void createStartupLock(const std::string &name);

} // namespace pellumin::platform
