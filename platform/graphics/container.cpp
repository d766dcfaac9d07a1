#include "container.h"

#include "errors.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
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

namespace {

struct FileHandle {
    int fd = -1;
    ~FileHandle() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Reads until buf is full or the file ends; returns the bytes read.
std::size_t readFully(int fd, std::uint8_t *buf, std::size_t size, const std::string &fileName) {
    std::size_t used = 0;
    while (used < size) {
        const ssize_t n = ::read(fd, buf + used, size - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
        }
        if (n == 0)
            break;
        used += std::size_t(n);
    }
    return used;
}

// Opens a regular file for reading; anything else (a FIFO, a device, a
// folder) is refused without blocking on it or reading from it.
int openRegular(const std::string &fileName, FileHandle &h, std::uint64_t &size) {
    auto fail = [&](int err) {
        throw FileOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(err));
    };
    h.fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (h.fd < 0)
        fail(errno);
    struct stat st {};
    if (::fstat(h.fd, &st) != 0)
        fail(errno);
    if (S_ISDIR(st.st_mode))
        fail(EISDIR);
    if (!S_ISREG(st.st_mode))
        throw FileOpenError("\"" + fileName + "\" is not a regular file");
    size = std::uint64_t(st.st_size);
    return h.fd;
}

bool startsWith(Bytes head, std::initializer_list<std::uint8_t> sig) {
    return head.size() >= sig.size() && std::equal(sig.begin(), sig.end(), head.begin());
}

// What the first bytes of each format must be (what its decoder checks first).
bool signatureFits(const FormatEntry &fmt, Bytes head) {
    if (fmt.decode == &decodePng)
        return startsWith(head, {137, 80, 78, 71, 13, 10, 26, 10});
    if (fmt.decode == &decodeBmp)
        return startsWith(head, {'B', 'M'});
    if (fmt.decode == &decodeJpeg)
        return startsWith(head, {0xff, 0xd8});
    if (fmt.decode == &decodeTiff)
        return startsWith(head, {'I', 'I'}) || startsWith(head, {'M', 'M'});
    if (fmt.decode == &decodeGif)
        return startsWith(head, {'G', 'I', 'F', '8'});
    if (fmt.decode == &decodeIcon)
        return startsWith(head, {0, 0, 1, 0}) || startsWith(head, {0, 0, 2, 0});
    if (fmt.decode == &decodeMetafile)
        return startsWith(head, {1, 0, 0, 0}) || startsWith(head, {0xd7, 0xcd, 0xc6, 0x9a}) ||
               startsWith(head, {1, 0, 9, 0}) || startsWith(head, {2, 0, 9, 0});
    return true;
}

// The most bytes a file of this format can hold for a picture within the
// pixel limit: 16 bytes a pixel covers floating-point TIFF and metafiles that
// carry such bitmaps, 8 covers 16-bit PNG; headers and tables get 16 MiB.
std::uint64_t largestUsefulFile(const FormatEntry &fmt) {
    const std::uint64_t perPixel =
        fmt.decode == &decodeTiff || fmt.decode == &decodeMetafile ? 16 : 8;
    return pixelLimit() * perPixel + (std::uint64_t(16) << 20);
}

Picture decode(const FormatEntry &fmt, Bytes data, const TextFonts *fonts) {
    // Of all the formats only metafiles draw text.
    if (fmt.decode == &decodeMetafile)
        return decodeMetafileWithText(data, fonts);
    return fmt.decode(data);
}

} // namespace

PixelBytes readWholeFile(const std::string &fileName) {
    FileHandle h;
    std::uint64_t size = 0;
    openRegular(fileName, h, size);
    if (size >= std::numeric_limits<std::size_t>::max())
        throw FileOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(EFBIG));
    // One byte more than the size shows whether the file grew meanwhile.
    PixelBytes bytes(std::size_t(size) + 1);
    bytes.resize(readFully(h.fd, bytes.data(), bytes.size(), fileName));
    return bytes;
}

Picture decodeByExtension(const std::string &extension, Bytes data, const TextFonts *fonts) {
    const FormatEntry *fmt = findFormat(extension);
    if (!fmt)
        throw GraphicError("Unknown picture file extension (." + extension + ")");
    return decode(*fmt, data, fonts);
}

bool holdsMetafile(const std::string &fileName) {
    const FormatEntry *fmt = findFormat(pictureExtension(fileName));
    if (!fmt || fmt->decode != &decodeMetafile)
        return false;
    try {
        FileHandle h;
        std::uint64_t size = 0;
        openRegular(fileName, h, size);
        std::uint8_t headBuf[4];
        const std::size_t headSize = readFully(h.fd, headBuf, sizeof headBuf, fileName);
        return signatureFits(*fmt, Bytes(headBuf, headSize));
    } catch (const FileOpenError &) {
        return false;
    }
}

Picture loadPictureFile(const std::string &fileName, const TextFonts *fonts) {
    const std::string ext = pictureExtension(fileName);
    const FormatEntry *fmt = findFormat(ext);
    if (!fmt)
        throw GraphicError("Unknown picture file extension (." + ext + ")");
    FileHandle h;
    std::uint64_t size = 0;
    openRegular(fileName, h, size);
    // The header first: a file that is not of its format is refused from its
    // first bytes, a file too large for any picture within the limit before
    // it is read.
    std::uint8_t headBuf[64];
    const std::size_t headSize = readFully(h.fd, headBuf, sizeof headBuf, fileName);
    const Bytes head(headBuf, headSize);
    if (!signatureFits(*fmt, head)) {
        fmt->decode(head); // throws the decoder's own message
        throw GraphicError("Unknown picture file format");
    }
    const std::uint64_t limit = largestUsefulFile(*fmt);
    if (size > limit)
        throw GraphicError("File is larger (" + std::to_string(size) +
                           " bytes) than a picture within our limit of " +
                           std::to_string(pixelLimit()) + " pixels can need");
    // (Files such as those under /proc say 0 and still have bytes.)
    PixelBytes bytes(std::max(std::size_t(size), headSize) + 1);
    std::memcpy(bytes.data(), headBuf, headSize);
    std::size_t used = headSize;
    if (headSize == sizeof headBuf)
        used += readFully(h.fd, bytes.data() + used, bytes.size() - used, fileName);
    bytes.resize(used);
    return decode(*fmt, bytes, fonts);
}

} // namespace pellumin::gfx
