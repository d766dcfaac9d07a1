/*
 * Holds the process-wide identity strings and fills them from the running executable's version
 * block, found through /proc/self/exe. vendorHost() prefers a non-empty environment variable over
 * the build default. When GetEXEVersionData throws, none of the strings is assigned.
 */
#include "identity.h"

#include "versionblock.h"
#include "versioninfo.h"

#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace pellumin {

std::string AppCompanyName;
std::string AppProductName;
std::string AppTitle;
std::string AppVersionText;

std::string vendorHost() {
    if (const char *h = std::getenv("PELLUMIN_SERVICE_HOST"); h && *h)
        return h;
    return PELLUMIN_DEFAULT_HOST;
}

std::string executablePath() {
    std::vector<char> buf(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0)
        return {};
    return std::string(buf.data(), std::size_t(n));
}

void setUpIdentity() {
    TEXEVersionData data;
    GetEXEVersionData(executablePath(), data);
    AppCompanyName = data.CompanyName;
    AppProductName = data.ProductName;
    AppVersionText = versionText(platform::fileVersionNumber(executablePath()));
    AppTitle = AppCompanyName + " - " + AppProductName;
}

} // namespace pellumin
