// pellumin-compose: the composite of two pictures, written without a window.
//
//   pellumin-compose BASE OVERLAY -o OUTPUT [--transparency T] [--zoom Z] [-x X] [-y Y]
//                    [--max-pixels N]
//
// Exit status: 0 written; 1 load or save error; 2 usage error; 3 no composite.
#include "rebuild.h"
#include "save.h"

#include "app/identity.h"
#include "graphics/container.h"

#include <QGuiApplication>

#include <cctype>
#include <cstdio>
#include <exception>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace pellumin;

constexpr int kWritten = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kNoComposite = 3;

constexpr const char *kUsageText =
    "Usage: pellumin-compose BASE OVERLAY -o OUTPUT [--transparency T] [--zoom Z] [-x X] [-y Y]\n"
    "                        [--max-pixels N]\n"
    "\n"
    "Lays the picture OVERLAY over the picture BASE and writes the composite to OUTPUT.\n"
    "The extension of OUTPUT picks the format: .png, .jpg, .tif or .bmp.\n"
    "\n"
    "  -o OUTPUT            file to write (replaced only once it is complete)\n"
    "  --transparency T     weight of the base, 0 to 250 (default 125)\n"
    "  --zoom Z             overlay scale Z/125, 1 to 250 (default 125)\n"
    "  -x X                 horizontal position, 0 to 99 (default 0)\n"
    "  -y Y                 vertical position, 0 to 99 (default 0)\n"
    "  --max-pixels N       refuse pictures of more than N pixels (default 268435456)\n"
    "  --help               show this text\n"
    "  --version            show the version\n"
    "\n"
    "Exit status: 0 written, 1 load or save error, 2 usage error, 3 no composite\n"
    "(the overlay does not overlap the base), in which case nothing is written.\n";

struct UsageError {
    std::string message;
};

struct Options {
    std::string base;
    std::string overlay;
    std::string output;
    blend::SaveFormat format = blend::SaveFormat::Png;
    int transparency = 125;
    int zoom = 125;
    int x = 0;
    int y = 0;
    int maxPixels = int(gfx::kMaxPixels);
};

// Whole decimal numbers only: no sign, no spaces, no fractions.
int parseNumber(std::string_view option, std::string_view text, int low, int high) {
    bool ok = !text.empty() && text.size() <= 9; // 9 digits always fit in an int
    int value = 0;
    for (char c : ok ? text : std::string_view()) {
        if (c < '0' || c > '9') {
            ok = false;
            break;
        }
        value = value * 10 + (c - '0');
    }
    if (!ok || value < low || value > high)
        throw UsageError{std::string(option) + " takes a whole number from " + std::to_string(low) +
                         " to " + std::to_string(high) + ", not \"" + std::string(text) + "\""};
    return value;
}

Options parseArguments(int argc, char **argv) {
    Options o;
    std::optional<std::string> output;
    int positional = 0;
    bool seen[5] = {};
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            if (arg == "--") {
                optionsEnded = true;
                continue;
            }
            const auto value = [&]() -> std::string_view {
                if (i + 1 >= argc)
                    throw UsageError{std::string(arg) + " needs a value"};
                return argv[++i];
            };
            const auto once = [&](int slot) {
                if (seen[slot])
                    throw UsageError{std::string(arg) + " is given more than once"};
                seen[slot] = true;
            };
            if (arg == "-o") {
                if (output)
                    throw UsageError{"-o is given more than once"};
                output = std::string(value());
                if (output->empty())
                    throw UsageError{"-o needs a file name"};
            } else if (arg == "--transparency") {
                once(0);
                o.transparency = parseNumber(arg, value(), 0, 250);
            } else if (arg == "--zoom") {
                once(1);
                o.zoom = parseNumber(arg, value(), 1, 250);
            } else if (arg == "-x") {
                once(2);
                o.x = parseNumber(arg, value(), 0, 99);
            } else if (arg == "-y") {
                once(3);
                o.y = parseNumber(arg, value(), 0, 99);
            } else if (arg == "--max-pixels") {
                once(4);
                o.maxPixels = parseNumber(arg, value(), 1, int(gfx::kMaxPixels));
            } else {
                throw UsageError{"unknown option " + std::string(arg)};
            }
            continue;
        }
        if (positional == 0)
            o.base = arg;
        else if (positional == 1)
            o.overlay = arg;
        else
            throw UsageError{"unexpected argument \"" + std::string(arg) + "\""};
        ++positional;
    }
    if (positional < 2)
        throw UsageError{positional == 0 ? "BASE and OVERLAY are missing" : "OVERLAY is missing"};
    if (!output)
        throw UsageError{"-o OUTPUT is missing"};
    const std::optional<blend::SaveFormat> format = blend::saveFormatForFileName(*output);
    if (!format)
        throw UsageError{"cannot write \"" + *output +
                         "\": the output name must end in .png, .jpg, .tif or .bmp"};
    o.output = *output;
    o.format = *format;
    return o;
}

// The message the main window's error box would show for this exception.
std::string errorText(const std::exception &e) {
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception &inner) {
        return errorText(inner);
    } catch (...) {
    }
    std::string text = e.what();
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.')
        text += '.';
    return text;
}

std::string versionText() {
    try {
        setUpIdentity();
        if (!AppVersionText.empty())
            return AppVersionText;
    } catch (const std::exception &) {
    }
    return PELLUMIN_VERSION_TEXT;
}

bool takesValue(std::string_view arg) {
    return arg == "-o" || arg == "--transparency" || arg == "--zoom" || arg == "-x" || arg == "-y" ||
           arg == "--max-pixels";
}

int run(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--")
            break;
        if (takesValue(arg))
            ++i;
        else if (arg == "--help") {
            std::cout << kUsageText;
            return kWritten;
        } else if (arg == "--version") {
            std::cout << "pellumin-compose " << versionText() << '\n';
            return kWritten;
        }
    }

    Options o;
    try {
        o = parseArguments(argc, argv);
    } catch (const UsageError &e) {
        std::cerr << "pellumin-compose: " << e.message << "\n\n" << kUsageText;
        return kUsage;
    }

    gfx::setPixelLimit(std::uint64_t(o.maxPixels));

    // Metafiles draw their text through Qt's fonts, which need a GUI application;
    // an offscreen one is enough and costs nothing for other formats.
    std::unique_ptr<QGuiApplication> fonts;
    auto isMetafile = [](const std::string &name) {
        std::string ext = gfx::pictureExtension(name);
        for (char &c : ext)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return ext == "wmf" || ext == "emf";
    };
    if (isMetafile(o.base) || isMetafile(o.overlay)) {
        static int qtArgc = 3;
        static char name[] = "pellumin-compose", opt[] = "-platform", platform[] = "offscreen";
        static char *qtArgv[] = {name, opt, platform, nullptr};
        // Qt's own start-up remarks (runtime folder and the like) are no concern of
        // this command's output.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        fonts = std::make_unique<QGuiApplication>(qtArgc, qtArgv);
    }

    try {
        // The two pictures load side by side; a base that fails is reported
        // first, as the window would.
        auto load = [](const std::string &file) {
            gfx::Picture p = gfx::loadPictureFile(file);
            p.onWhite();
            return p;
        };
        auto overlayJob = std::async(std::launch::async, load, o.overlay);
        std::optional<gfx::Picture> loadedBase;
        try {
            loadedBase.emplace(load(o.base));
        } catch (...) {
            try {
                overlayJob.get();
            } catch (...) {
            }
            throw;
        }
        const gfx::Picture &base = *loadedBase;
        const gfx::Picture overlay = overlayJob.get();
        blend::BlendInputs in;
        in.base = &base;
        in.overlay = &overlay;
        in.zoomFactor = o.zoom / 125.0;
        in.transparency = o.transparency;
        in.posX = o.x;
        in.posY = o.y;
        blend::Compositor compositor;
        const std::shared_ptr<const blend::WorkBitmap> composite = compositor.rebuild(in);
        if (!composite) {
            std::cerr << "pellumin-compose: no composite: the overlay does not overlap the base "
                         "picture at these positions; nothing was written\n";
            return kNoComposite;
        }
        blend::SaveGraphicAs(composite.get(), o.format, o.output);
    } catch (const std::exception &e) {
        std::cerr << errorText(e) << '\n';
        return kFailed;
    }
    return kWritten;
}

} // namespace

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        std::cerr << errorText(e) << '\n';
        return kFailed;
    } catch (...) {
        std::cerr << "Unknown error.\n";
        return kFailed;
    }
}
