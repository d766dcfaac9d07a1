#pragma once
// The picture container: registered formats keyed by extension, and loading a
// picture file by the extension of its name.
#include "decoders.h"
#include "picture.h"
#include "pixelbuffer.h"

#include <string>
#include <vector>

namespace pellumin::gfx {

using DecodeFn = Picture (*)(Bytes);

struct FormatEntry {
    std::string extension;   // lower case, no dot
    std::string description; // "Portable Network Graphics"
    DecodeFn decode;
};

// In registration order (oldest first).
const std::vector<FormatEntry> &registeredFormats();

// Text after the last '.' that follows every path separator; empty if none.
std::string pictureExtension(const std::string &fileName);

// Newest registration first, case-insensitive; nullptr when unknown.
const FormatEntry *findFormat(const std::string &extension);

// Filter string for the open dialog, in the "label|pattern|..." form.
std::string openDialogFilter();

// Reads the whole file; throws FileOpenError "Cannot open file "%s". %s".
PixelBytes readWholeFile(const std::string &fileName);

// Chooses the decoder by extension only and decodes the file; metafile text is
// drawn only with fonts.
// Throws GraphicError "Unknown picture file extension (.%s)", FileOpenError, or
// the decoder's GraphicError.
Picture loadPictureFile(const std::string &fileName, const TextFonts *fonts = nullptr);

// Decodes bytes with the decoder registered for extension (e.g. embedded samples).
Picture decodeByExtension(const std::string &extension, Bytes data,
                          const TextFonts *fonts = nullptr);

// True when loadPictureFile would play the file as a metafile: its extension
// picks the metafile decoder and its first bytes are a metafile's. Reads no
// more than those bytes, and nothing at all for other extensions; false when
// the file cannot be read.
bool holdsMetafile(const std::string &fileName);

} // namespace pellumin::gfx
