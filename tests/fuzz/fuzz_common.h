#pragma once
// What the fuzz targets and the replay program share: the same set-up and the
// same work on every input.
#include "graphics/container.h"
#include "graphics/errors.h"
#include "graphics/textfonts.h"

#include <QGuiApplication>

#include <cstdint>
#include <string>

namespace pellumin::fuzz {

// Metafile text needs fonts, which need a GUI application (offscreen is
// enough). Both are made once and kept to the end of the process: destroyed
// among the exit handlers they would outlive parts of Qt they need.
inline QGuiApplication *gApp = nullptr;
inline const gfx::TextFonts *gFonts = nullptr;

// Pictures stay small (a million pixels) so that a decoder's own faults, not
// the time an instrumented build takes to fill what a header may rightly ask
// for, are what the fuzzer finds.
inline void setUp() {
    if (!gApp) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "pellumin-fuzz";
        static char *argv[] = {name, nullptr};
        gApp = new QGuiApplication(argc, argv);
        gFonts = new gfx::TextFonts(*gApp);
    }
    gfx::setPixelLimit(std::uint64_t(1) << 20);
}

// Decodes data as a file of this extension would be, and touches the result
// the way the blend does. Refusals are the expected outcome for most inputs.
inline void decodeOne(const std::string &extension, gfx::Bytes data) {
    try {
        const gfx::Picture p = gfx::decodeByExtension(extension, data, gFonts);
        if (!p.empty())
            (void)p.onWhite();
    } catch (const gfx::GraphicError &) {
    }
}

} // namespace pellumin::fuzz
