/*
 * Implements the shared parsing and start-up steps of both command forms. It turns option values
 * into bounded whole numbers, walks argv through Arguments, maps a Placement onto blend inputs,
 * and starts Qt only when a metafile is among the files. Arguments keeps one index into argv:
 * next() must be called before current() is read, and value() consumes the following entry, so the
 * next call to next() resumes after it. Every parse failure throws UsageError, which usageError()
 * prints together with the usage text.
 */
#include "common.h"

#include "graphics/container.h"

#include <QGuiApplication>

#include <algorithm>
#include <iostream>

namespace pellumin::compose {

int usageError(const UsageError &e, const char *usageText) {
    std::cerr << "pellumin-compose: " << e.message << "\n\n" << usageText;
    return kUsage;
}

int parseNumber(std::string_view option, std::string_view text, int low, int high) {
    // A consequence of the nine-character cap is that a longer text such as "0000000001" is
    // refused even though its value is small.
    bool ok = !text.empty() && text.size() <= 9; // 9 digits always fit in an int
    int value = 0;
    // When the length check has already failed, the loop runs over an empty view and ok stays
    // false.
    for (char c : ok ? text : std::string_view()) {
        if (c < '0' || c > '9') {
            ok = false;
            break;
        }
        value = value * 10 + (c - '0');
    }
    // Empty, non-digit, too long and out-of-range text all get this one message; for example,
    // --zoom 300 with 1..250 gives "--zoom takes a whole number from 1 to 250, not "300"".
    if (!ok || value < low || value > high)
        throw UsageError{std::string(option) + " takes a whole number from " + std::to_string(low) +
                         " to " + std::to_string(high) + ", not \"" + std::string(text) + "\""};
    return value;
}

// run() uses this to step over option values while it scans for --help and --version, so "-o
// --help" names an output file rather than asking for help.
bool takesValue(std::string_view arg) {
    return arg == "-o" || arg == "--transparency" || arg == "--zoom" || arg == "-x" ||
           arg == "-y" || arg == "--max-pixels" || arg == "--overlay" || arg == "--out-dir" ||
           arg == "--format" || arg == "-j";
}

blend::BlendInputs blendInputs(const Placement &p, const gfx::Picture &base,
                               const gfx::Picture &overlay) {
    blend::BlendInputs in;
    in.base = &base;
    in.overlay = &overlay;
    // Zoom 125 is scale 1.0, zoom 250 doubles the overlay, and zoom 1 gives 0.008.
    in.zoomFactor = p.zoom / 125.0;
    in.transparency = p.transparency;
    in.posX = p.x;
    in.posY = p.y;
    return in;
}

bool Arguments::next() {
    // The increment comes first, so the first call moves from the program name at argv[0] to
    // argv[1].
    if (++i_ >= argc_)
        return false;
    // Only the first "--" is skipped; after it every argument, including a later "--" or "-x",
    // comes back as a positional argument.
    if (!optionsEnded_ && current() == "--") {
        optionsEnded_ = true;
        return next();
    }
    return true;
}

bool Arguments::isOption() const {
    // A lone "-" is not an option, so it reaches the caller as a positional argument.
    return !optionsEnded_ && current().size() > 1 && current()[0] == '-';
}

std::string_view Arguments::value() {
    // This ignores optionsEnded_: it takes the next argv entry even if that entry is "--" or looks
    // like an option.
    if (i_ + 1 >= argc_)
        throw UsageError{std::string(current()) + " needs a value"};
    return argv_[++i_];
}

int Arguments::number(bool &seen, int low, int high) {
    // The option name is copied before value() advances the index, because after that current()
    // points at the value.
    const std::string option(current());
    if (seen)
        throw UsageError{option + " is given more than once"};
    seen = true;
    return parseNumber(option, value(), low, high);
}

void Arguments::text(std::optional<std::string> &slot, std::string_view missing) {
    const std::string option(current());
    if (slot)
        throw UsageError{option + " is given more than once"};
    slot = std::string(value());
    if (slot->empty())
        throw UsageError{option + " needs " + std::string(missing)};
}

bool Arguments::placement(Placement &p) {
    const std::string_view arg = current();
    // Each option owns one seen_ flag by position, so repeats are caught per option; a new option
    // here needs a new slot in seen_.
    if (arg == "--transparency")
        p.transparency = number(seen_[0], 0, 250);
    else if (arg == "--zoom")
        p.zoom = number(seen_[1], 1, 250);
    else if (arg == "-x")
        p.x = number(seen_[2], 0, 99);
    else if (arg == "-y")
        p.y = number(seen_[3], 0, 99);
    else if (arg == "--max-pixels")
        p.maxPixels = number(seen_[4], 1, int(gfx::kMaxPixels));
    else
        return false;
    return true;
}

MetafileFonts::MetafileFonts(const std::vector<std::string> &files) {
    // When no file needs metafile text, app_ and fonts_ stay null and get() returns null.
    if (std::none_of(files.begin(), files.end(), gfx::holdsMetafile))
        return;
    // These have static storage because QGuiApplication keeps references to argc and argv for its
    // whole lifetime; "-platform offscreen" lets it start without a display.
    static int qtArgc = 3;
    static char name[] = "pellumin-compose", opt[] = "-platform", platform[] = "offscreen";
    static char *qtArgv[] = {name, opt, platform, nullptr};
    // Qt's own start-up remarks (runtime folder and the like) are no concern of
    // this command's output.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    app_ = std::make_unique<QGuiApplication>(qtArgc, qtArgv);
    // fonts_ is declared after app_, so it is destroyed first, before the application it was built
    // on.
    fonts_ = std::make_unique<gfx::TextFonts>(*app_);
}

// This is defined here, where QGuiApplication is a complete type, because the header only
// forward-declares it and unique_ptr needs the full type to delete it.
MetafileFonts::~MetafileFonts() = default;

} // namespace pellumin::compose
