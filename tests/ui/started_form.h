#pragma once
// The main window as the program starts it: shown, with the sample composite
// that the first tick of Timer1 builds.
#include "main.h"

#include <QtTest>

#include <memory>

namespace pellumin::ui::testing {

inline std::unique_ptr<TAppForm> startedForm(const gfx::TextFonts &fonts) {
    auto form = std::make_unique<TAppForm>(fonts);
    form->show();
    if (!QTest::qWaitFor([&] { return !form->Image3->isEmpty(); }, 5000))
        qWarning("no first composite");
    return form;
}

} // namespace pellumin::ui::testing
