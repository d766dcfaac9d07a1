#include "common.h"

#include "graphics/container.h"

#include <QGuiApplication>

#include <cctype>

namespace pellumin::compose {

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

bool isMetafileName(const std::string &file) {
    std::string ext = gfx::pictureExtension(file);
    for (char &c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == "wmf" || ext == "emf";
}

std::unique_ptr<QGuiApplication> fontsFor(const std::vector<std::string> &files) {
    bool needed = false;
    for (const std::string &f : files)
        needed = needed || isMetafileName(f);
    if (!needed)
        return nullptr;
    static int qtArgc = 3;
    static char name[] = "pellumin-compose", opt[] = "-platform", platform[] = "offscreen";
    static char *qtArgv[] = {name, opt, platform, nullptr};
    // Qt's own start-up remarks (runtime folder and the like) are no concern of
    // this command's output.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    return std::make_unique<QGuiApplication>(qtArgc, qtArgv);
}

} // namespace pellumin::compose
