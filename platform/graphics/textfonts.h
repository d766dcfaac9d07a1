#pragma once
// What metafile text is drawn with. Qt's fonts belong to the GUI application,
// so only the application's owner makes one: on the main thread, before any
// other thread decodes. A picture loaded without one leaves its text out (the
// text's opaque box still draws).
#include <mutex>

class QGuiApplication;

namespace pellumin::gfx {

class TextFonts {
  public:
    explicit TextFonts(const QGuiApplication &) {}
    TextFonts(const TextFonts &) = delete;
    TextFonts &operator=(const TextFonts &) = delete;

    // Held while text is drawn: pictures decoded side by side take turns with
    // the fonts.
    std::mutex &turn() const { return turn_; }

  private:
    mutable std::mutex turn_;
};

} // namespace pellumin::gfx
