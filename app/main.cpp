// Pellumin: lays one picture over another.
#include "identity.h"
#include "startuplock.h"

#include "ui/errorbox.h"
#include "ui/icons.h"
#include "ui/main.h"

#include <QScreen>

int main(int argc, char **argv) {
    pellumin::platform::createStartupLock("BRINDLEX_Pellumin");
    pellumin::ui::PelluminApplication app(argc, argv);
    app.setApplicationName(QString::fromUtf8(pellumin::kApplicationTitle));
    app.setApplicationDisplayName(QString());
    app.setWindowIcon(pellumin::ui::applicationIcon());
    // Lets the desktop match the window to its installed entry and icon.
    app.setDesktopFileName(QStringLiteral("example.brindlex.Pellumin"));

    pellumin::ui::TAppForm form;
    form.adjustSize();
    if (const QScreen *screen = app.primaryScreen()) {
        QRect r = form.frameGeometry();
        r.moveCenter(screen->availableGeometry().center());
        form.move(r.topLeft());
    }
    form.show();
    return app.exec();
}
