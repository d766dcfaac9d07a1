#pragma once
// Saving the composite: the extension rule and the atomic replace of the file;
// the bytes come from the writers (writers.h).
#include "workbitmap.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace pellumin::blend {

// Format codes as the save function takes them.
enum class SaveFormat : int { Bmp = 0, Jpeg = 1, Tiff = 2, Png = 3 };

// ".png" -> Png, ".jpg" -> Jpeg, ".bmp" -> Bmp, ".tif" -> Tiff; extension taken
// from the last '.' of the file-name part, ASCII-lowered. Anything else: nullopt.
std::optional<SaveFormat> saveFormatForFileName(const std::string &fileName);

// Writes the composite to fileName in the given format. The target is replaced
// only once the whole file is written. Throws gfx::FileCreateError
// ("Cannot create file "%s". %s"), gfx::FileWriteError, or NoCompositeError when
// composite is null or empty.
void SaveGraphicAs(const WorkBitmap *composite, SaveFormat format, const std::string &fileName);

class NoCompositeError : public std::runtime_error {
  public:
    NoCompositeError()
        : std::runtime_error("There is no composite to save: the overlay does not overlap "
                             "the base picture. Move or zoom the overlay first.") {}
};

} // namespace pellumin::blend
