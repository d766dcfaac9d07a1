// pellumin-compose: the composite of two pictures, written without a window.
//
//   pellumin-compose BASE OVERLAY -o OUTPUT [--transparency T] [--zoom Z] [-x X] [-y Y]
//                    [--max-pixels N]
//
// Exit status: 0 written; 1 load or save error; 2 usage error; 3 no composite.
// With --overlay and --out-dir, the batch form (batch.cpp).
#include "batch.h"
#include "common.h"
#include "rebuild.h"
#include "save.h"

#include "graphics/container.h"
#include "identity.h"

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
using namespace pellumin::compose;

// Both forms share this text: run() prints it for --help, usageError() appends it to every usage
// message, and it is passed on to runBatch.
constexpr const char *kUsageText =
    "Usage: pellumin-compose BASE OVERLAY -o OUTPUT [--transparency T] [--zoom Z] [-x X] [-y Y]\n"
    "                        [--max-pixels N]\n"
    "       pellumin-compose --overlay OVERLAY --out-dir DIR [--format png|jpg|tif|bmp]\n"
    "                        [--transparency T] [--zoom Z] [-x X] [-y Y] [-j N] [--quiet]\n"
    "                        [--max-pixels N] BASE...\n"
    "\n"
    "Lays the picture OVERLAY over the picture BASE and writes the composite to OUTPUT.\n"
    "The extension of OUTPUT picks the format: .png, .jpg, .tif or .bmp.\n"
    "The second form lays OVERLAY over every BASE and writes DIR/<BASE's name>.<format>.\n"
    "\n"
    "  -o OUTPUT            file to write (replaced only once it is complete)\n"
    "  --transparency T     weight of the base, 0 to 250 (default 125)\n"
    "  --zoom Z             overlay scale Z/125, 1 to 250 (default 125)\n"
    "  -x X                 horizontal position, 0 to 99 (default 0)\n"
    "  -y Y                 vertical position, 0 to 99 (default 0)\n"
    "  --overlay OVERLAY    the picture laid over every BASE\n"
    "  --out-dir DIR        folder for the composites (made when missing)\n"
    "  --format F           png, jpg, tif or bmp (default png)\n"
    "  -j N                 pictures worked on at once (default: the number of cores)\n"
    "  --quiet              no progress line\n"
    "  --max-pixels N       refuse pictures of more than N pixels (default 268435456)\n"
    "  --help               show this text\n"
    "  --version            show the version\n"
    "\n"
    "Exit status: 0 written, 1 load or save error, 2 usage error, 3 no composite\n"
    "(the overlay does not overlap the base), in which case nothing is written.\n"
    "The second form: 0 all written, 1 any failed, 2 usage error (nothing done),\n"
    "130 stopped by Ctrl+C after the pictures in flight.\n";

// Holds the single-picture form's parsed command line; format is derived from the extension of
// output.
struct Options {
    std::string base;
    std::string overlay;
    std::string output;
    blend::SaveFormat format = blend::SaveFormat::Png;
    Placement placement;
};

// Options and positionals may come in any order; the first two positionals are BASE and OVERLAY,
// and a third is an error.
Options parseArguments(int argc, char **argv) {
    Options o;
    // Kept optional so that a missing -o can be told apart from one given twice, which text()
    // refuses.
    std::optional<std::string> output;
    int positional = 0;
    Arguments args(argc, argv);
    while (args.next()) {
        const std::string_view arg = args.current();
        if (args.isOption()) {
            if (arg == "-o")
                args.text(output, "a file name");
            else if (!args.placement(o.placement))
                throw UsageError{"unknown option " + std::string(arg)};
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
    // The completeness checks come after the loop, so an unknown option or a third positional is
    // reported before anything missing.
    if (positional < 2)
        throw UsageError{positional == 0 ? "BASE and OVERLAY are missing" : "OVERLAY is missing"};
    if (!output)
        throw UsageError{"-o OUTPUT is missing"};
    const std::optional<blend::SaveFormat> format = blend::saveFormatForFileName(*output);
    // A name that saveFormatForFileName maps to no format is refused here, before either picture
    // is loaded.
    if (!format)
        throw UsageError{"cannot write \"" + *output +
                         "\": the output name must end in .png, .jpg, .tif or .bmp"};
    o.output = *output;
    o.format = *format;
    return o;
}

// Falls back to the build's version text when setUpIdentity throws or leaves the version text
// empty.
std::string versionText() {
    try {
        setUpIdentity();
        if (!AppVersionText.empty())
            return AppVersionText;
    } catch (const std::exception &) {
    }
    return PELLUMIN_VERSION_TEXT;
}

int run(int argc, char **argv) {
    // Scans the raw argv before any parsing, so --help or --version wins over errors elsewhere on
    // the line; option values are stepped over, and the scan stops at "--".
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

    // The batch form gets the untouched argv and does its own parsing.
    if (isBatch(argc, argv))
        return runBatch(argc, argv, kUsageText);

    Options o;
    try {
        o = parseArguments(argc, argv);
    } catch (const UsageError &e) {
        return usageError(e, kUsageText);
    }

    // The limit is set before either picture is loaded.
    gfx::setPixelLimit(std::uint64_t(o.placement.maxPixels));

    // Constructed here on the main thread, before the overlay's asynchronous load starts, as
    // MetafileFonts requires; it sits outside the try, so its exceptions reach main().
    const MetafileFonts fonts({o.base, o.overlay});

    try {
        // The two pictures load side by side; a base that fails is reported
        // first, as the window would.
        auto load = [&fonts](const std::string &file) {
            gfx::Picture p = gfx::loadPictureFile(file, fonts.get());
            p.onWhite();
            return p;
        };
        // The overlay loads on another thread while this thread loads the base; std::async copies
        // o.overlay into the task.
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
        // get() rethrows an overlay load error, which reaches the handler below.
        const gfx::Picture overlay = overlayJob.get();
        blend::Compositor compositor;
        const std::shared_ptr<const blend::WorkBitmap> composite =
            compositor.rebuild(blendInputs(o.placement, base, overlay));
        // A null composite means the overlay does not overlap the base at these positions.
        if (!composite) {
            std::cerr << "pellumin-compose: " << kNoCompositeText << '\n';
            return kNoComposite;
        }
        // Errors while saving also land in the catch below and give kFailed.
        blend::SaveGraphicAs(composite.get(), o.format, o.output);
    } catch (const std::exception &e) {
        std::cerr << errorText(e) << '\n';
        return kFailed;
    }
    return kWritten;
}

} // namespace

// Catches anything that escapes run(), such as an exception from MetafileFonts, so the process
// ends with a status instead of terminating.
int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        std::cerr << errorText(e) << '\n';
        return kFailed;
    } catch (...) {
        // A non-standard exception type carries no message to show.
        std::cerr << "Unknown error.\n";
        return kFailed;
    }
}
