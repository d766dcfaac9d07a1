#include "versioninfo.h"

#include "versionblock.h"

#include <cstdio>

namespace pellumin {

void GetEXEVersionData(const std::string &fileName, TEXEVersionData &data) {
    using namespace platform;
    const VersionBlock block = loadVersionBlock(fileName);
    const auto translations = queryTranslation(block, "\\VarFileInfo\\Translation\\");
    if (!translations)
        throw OsError(kErrorResourceTypeNotFound,
                      "The specified resource type cannot be found in the image file.");
    char key[16];
    // Each half is printed as at least four hex digits; for example, 0x12 and 0x3456 give
    // "00123456".
    std::snprintf(key, sizeof key, "%.4x%.4x", unsigned(translations->front().first),
                  unsigned(translations->front().second));
    const std::string prefix = std::string("\\StringFileInfo\\") + key + "\\";
    struct Field {
        const char *name;
        // A pointer to member lets one loop fill each field by its name.
        std::string TEXEVersionData::*member;
    };
    static const Field fields[] = {
        {"CompanyName", &TEXEVersionData::CompanyName},
        {"FileDescription", &TEXEVersionData::FileDescription},
        {"FileVersion", &TEXEVersionData::FileVersion},
        {"InternalName", &TEXEVersionData::InternalName},
        {"LegalCopyright", &TEXEVersionData::LegalCopyright},
        {"LegalTrademarks", &TEXEVersionData::LegalTrademarks},
        {"OriginalFileName", &TEXEVersionData::OriginalFileName},
        {"ProductName", &TEXEVersionData::ProductName},
        {"ProductVersion", &TEXEVersionData::ProductVersion},
        {"Comments", &TEXEVersionData::Comments},
        {"PrivateBuild", &TEXEVersionData::PrivateBuild},
        {"SpecialBuild", &TEXEVersionData::SpecialBuild},
    };
    for (const Field &f : fields)
        if (auto value = queryString(block, prefix + f.name))
            data.*(f.member) = *value;
}

std::string versionText(unsigned v) {
    // The high 16 bits are the major number and the low 16 the minor, so 0x00030002 gives "3.2".
    return std::to_string(v >> 16) + "." + std::to_string(v & 0xFFFF);
}

} // namespace pellumin
