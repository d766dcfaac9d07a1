#pragma once
#include <string>

namespace pellumin {

struct TEXEVersionData {
    std::string CompanyName;
    std::string FileDescription;
    std::string FileVersion;
    std::string InternalName;
    std::string LegalCopyright;
    std::string LegalTrademarks;
    std::string OriginalFileName;
    std::string ProductName;
    std::string ProductVersion;
    std::string Comments;
    std::string PrivateBuild;
    std::string SpecialBuild;
};

// Fills data from the version block of fileName. Entries the block lacks leave
// their field unchanged. Throws platform::OsError when the version information
// or its translation table cannot be read.
void GetEXEVersionData(const std::string &fileName, TEXEVersionData &data);

// "%d.%d" of the major and minor number in a file version number.
std::string versionText(unsigned fileVersionMS);

} // namespace pellumin
