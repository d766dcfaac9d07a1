#pragma once
// What both forms of pellumin-compose share: their options, messages, and the
// fonts that metafile text needs.
#include "errortext.h"
#include "rebuild.h"

#include "graphics/picture.h"
#include "graphics/textfonts.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QGuiApplication;

namespace pellumin::compose {

constexpr int kWritten = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kNoComposite = 3;

constexpr const char *kNoCompositeText =
    "no composite: the overlay does not overlap the base picture at these positions; nothing "
    "was written";

struct UsageError {
    std::string message;
};

// Prints the message and the usage text; returns kUsage.
int usageError(const UsageError &e, const char *usageText);

// Whole decimal numbers only: no sign, no spaces, no fractions.
int parseNumber(std::string_view option, std::string_view text, int low, int high);

// Options of either form that are followed by a value.
bool takesValue(std::string_view arg);

// The slider positions and the pixel limit, which both forms take alike.
struct Placement {
    int transparency = 125;
    int zoom = 125;
    int x = 0;
    int y = 0;
    int maxPixels = int(gfx::kMaxPixels);
};

// The rebuild's inputs for base and overlay at these positions.
blend::BlendInputs blendInputs(const Placement &p, const gfx::Picture &base,
                               const gfx::Picture &overlay);

// Walks a command line: options (a '-' and at least one more character) up to
// a first "--", which it passes over, and every other argument. The helpers
// throw UsageError with the messages both forms give.
class Arguments {
  public:
    Arguments(int argc, char **argv) : argc_(argc), argv_(argv) {}

    // Moves to the next argument; false past the last.
    bool next();
    std::string_view current() const { return argv_[i_]; }
    bool isOption() const;

    // The value after the current option.
    std::string_view value();
    // The current option's whole number in low..high, given once at the most.
    int number(bool &seen, int low, int high);
    // The current option's non-empty value, given once at the most; missing
    // says what the value is when it is empty ("a name").
    void text(std::optional<std::string> &slot, std::string_view missing);
    // Reads the current option into p when it is one of Placement's.
    bool placement(Placement &p);

  private:
    int argc_;
    char **argv_;
    int i_ = 0;
    bool optionsEnded_ = false;
    bool seen_[5] = {};
};

// The message the main window's error box would show for this exception.
using platform::errorText;

// Metafile text is drawn in Qt's fonts, which need a GUI application. That
// costs more than composing two small pictures, so it is started only when one
// of the files is played as a metafile, here on the main thread before any
// other thread decodes.
class MetafileFonts {
  public:
    explicit MetafileFonts(const std::vector<std::string> &files);
    ~MetafileFonts();
    MetafileFonts(const MetafileFonts &) = delete;
    MetafileFonts &operator=(const MetafileFonts &) = delete;

    // Null when none of the files needs them.
    const gfx::TextFonts *get() const { return fonts_.get(); }

  private:
    std::unique_ptr<QGuiApplication> app_;
    std::unique_ptr<gfx::TextFonts> fonts_;
};

} // namespace pellumin::compose
