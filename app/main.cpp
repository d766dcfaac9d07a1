// Pellumin: lays one picture over another.
#include "identity.h"
#include "startuplock.h"

#include "errorbox.h"
#include "helpers.h"
#include "icons.h"
#include "main.h"

#include "graphics/textfonts.h"

int main(int argc, char **argv) {
    pellumin::platform::createStartupLock("BRINDLEX_Pellumin");
    pellumin::ui::PelluminApplication app(argc, argv);
    app.setApplicationName(QString::fromUtf8(pellumin::kApplicationTitle));
    app.setApplicationDisplayName(QString());
    app.setWindowIcon(pellumin::ui::applicationIcon());
    // Lets the desktop match the window to its installed entry and icon.
    app.setDesktopFileName(QStringLiteral("example.brindlex.Pellumin"));

    const pellumin::gfx::TextFonts fonts(app);
    pellumin::ui::TAppForm form(fonts);
    form.adjustSize();
    pellumin::ui::centreOnScreen(&form);
    form.show();
    return app.exec();
}
