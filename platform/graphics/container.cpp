#include "container.h"

#include "errors.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellumin::gfx {

namespace {
std::string asciiLower(std::string s) {
    for (auto &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}
} // namespace

const std::vector<FormatEntry> &registeredFormats() {
    static const std::vector<FormatEntry> table = {
        {"tiff", "TIFF Images", &decodeTiff},
        {"tif", "TIFF Images", &decodeTiff},
        {"wmf", "Metafiles", &decodeMetafile},
        {"emf", "Enhanced Metafiles", &decodeMetafile},
        {"ico", "Icons", &decodeIcon},
        {"bmp", "Bitmaps", &decodeBmp},
        {"jpeg", "JPEG Image File", &decodeJpeg},
        {"jpg", "JPEG Image File", &decodeJpeg},
        {"png", "Portable Network Graphics", &decodePng},
        {"gif", "GIF Image", &decodeGif},
    };
    return table;
}

std::string pictureExtension(const std::string &fileName) {
    // '/' counts as a separator too: on this platform it is the one that matters.
    const auto sep = fileName.find_last_of("\\:/");
    const auto start = sep == std::string::npos ? 0 : sep + 1;
    const auto dot = fileName.rfind('.');
    if (dot == std::string::npos || dot < start)
        return {};
    return fileName.substr(dot + 1);
}

const FormatEntry *findFormat(const std::string &extension) {
    const auto ext = asciiLower(extension);
    const auto &t = registeredFormats();
    for (auto it = t.rbegin(); it != t.rend(); ++it)
        if (it->extension == ext)
            return &*it;
    return nullptr;
}

std::string openDialogFilter() {
    const auto &t = registeredFormats();
    std::string entries, patterns;
    for (auto it = t.rbegin(); it != t.rend(); ++it) {
        const std::string pattern = "*." + it->extension;
        if (!entries.empty()) {
            entries += '|';
            patterns += ';';
        }
        entries += it->description + " (" + pattern + ")|" + pattern;
        patterns += pattern;
    }
    if (t.size() > 1)
        entries = "All (" + patterns + ")|" + patterns + "|" + entries;
    return entries;
}

PixelBytes readWholeFile(const std::string &fileName) {
    auto fail = [&](int err) {
        throw FileOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(err));
    };
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        fail(errno);
    if (S_ISDIR(st.st_mode))
        fail(EISDIR);
    // Read straight into the buffer; grow it only for files whose size is not
    // known up front (pipes and the like).
    PixelBytes bytes(S_ISREG(st.st_mode) ? std::size_t(st.st_size) + 1 : std::size_t(1) << 16);
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size())
            bytes.resize(bytes.size() * 2);
        const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        if (n == 0)
            break;
        used += std::size_t(n);
    }
    bytes.resize(used);
    return bytes;
}

Picture decodeByExtension(const std::string &extension, Bytes data) {
    const FormatEntry *fmt = findFormat(extension);
    if (!fmt)
        throw GraphicError("Unknown picture file extension (." + extension + ")");
    return fmt->decode(data);
}

Picture loadPictureFile(const std::string &fileName) {
    const std::string ext = pictureExtension(fileName);
    const FormatEntry *fmt = findFormat(ext);
    if (!fmt)
        throw GraphicError("Unknown picture file extension (." + ext + ")");
    const auto bytes = readWholeFile(fileName);
    return fmt->decode(bytes);
}

} // namespace pellumin::gfx
