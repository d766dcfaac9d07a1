#pragma once
// What the fuzz targets and the replay program share: the same set-up and the
// same work on every input.
#include "graphics/container.h"
#include "graphics/errors.h"

#include <QGuiApplication>

#include <cstdint>
#include <string>

namespace pellumin::fuzz {

// Metafile text needs a GUI application for its fonts (offscreen is enough).
// Pictures stay small (a million pixels) so that a decoder's own faults, not
// the time an instrumented build takes to fill what a header may rightly ask
// for, are what the fuzzer finds.
inline void setUp() {
    // Kept to the end of the process: destroyed among the exit handlers it
    // would outlive parts of Qt it needs.
    static QGuiApplication *app = nullptr;
    if (!app) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "pellumin-fuzz";
        static char *argv[] = {name, nullptr};
        app = new QGuiApplication(argc, argv);
    }
    gfx::setPixelLimit(std::uint64_t(1) << 20);
}

// Decodes data as a file of this extension would be, and touches the result
// the way the blend does. Refusals are the expected outcome for most inputs.
inline void decodeOne(const std::string &extension, gfx::Bytes data) {
    try {
        const gfx::Picture p = gfx::decodeByExtension(extension, data);
        if (!p.empty())
            (void)p.onWhite();
    } catch (const gfx::GraphicError &) {
    }
}

} // namespace pellumin::fuzz
