// Metafile text, drawn through Qt's fonts: this binary has the GUI
// application that fonts need (offscreen), as pellumin-compose has.
#include "graphics/decoders.h"
#include "graphics/textfonts.h"
#include "metafile_writer.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace pellumin::gfx;
using namespace pellumin::gfx::testing;

namespace {

class GuiApplication : public ::testing::Environment {
  public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "test_metafile_text";
        static char *argv[] = {name, nullptr};
        app_ = new QGuiApplication(argc, argv); // lives to the end of the process
        fonts = new TextFonts(*app_);
    }

    static inline const TextFonts *fonts = nullptr;

  private:
    QGuiApplication *app_ = nullptr;
};
const auto *const gEnvironment = ::testing::AddGlobalTestEnvironment(new GuiApplication);

// Painted pixels inside the rectangle [x0, x1) x [y0, y1).
int inkIn(const Picture &p, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            n += p.bgra()[(std::size_t(y) * p.width() + x) * 4 + 3] != 0;
    return n;
}

// 200 x 60 pixels at 10 pixels per mm, one EXTTEXTOUTW record in a 30-pixel
// Sans. string: UTF-16 units or glyph numbers, two per value.
ByteVec textEmf(std::uint32_t options, const std::vector<std::uint32_t> &string) {
    EmfWriter::Header h;
    h.bounds[2] = 199, h.bounds[3] = 59;
    h.frame[2] = 1999, h.frame[3] = 599;
    EmfWriter e;
    std::vector<std::uint32_t> font(24, 0);
    font[0] = 1, font[1] = std::uint32_t(-30), font[5] = 400;
    font[8] = 'S' | 'a' << 16, font[9] = 'n' | 's' << 16;
    e.record(82, font).select(1);                                    // EXTCREATEFONTINDIRECTW
    e.record(18, {1});                                               // SETBKMODE transparent
    std::vector<std::uint32_t> text = {0,  0,  0, 0,  1,       0, 0, // bounds, mode, scales
                                       10, 10, 6, 76, options, 0, 0,
                                       0,  0,  0}; // no rectangle, no dx
    text.insert(text.end(), string.begin(), string.end());
    e.record(84, text);
    return e.finish(h);
}

const std::vector<std::uint32_t> kHello = {'H' | 'e' << 16, 'l' | 'l' << 16, 'o' | '!' << 16};

TEST(MetafileText, CharactersAndGlyphIndexesBothDraw) {
    const struct {
        const char *name;
        std::uint32_t options;
        std::vector<std::uint32_t> string;
    } cases[] = {
        {"text", 0, kHello},
        // ETO_GLYPH_INDEX: glyph numbers of the selected font.
        {"glyph indexes", 0x10, {36 | 37u << 16, 38 | 39u << 16, 40 | 41u << 16}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ByteVec file = textEmf(c.options, c.string);
        const Picture p = decodeMetafileWithText(file, GuiApplication::fonts);
        ASSERT_EQ(p.width(), 200);
        EXPECT_GT(inkIn(p, 0, 0, 200, 60), 50);
        EXPECT_EQ(inkIn(p, 0, 50, 200, 60), 0); // nothing far below the line

        // An application alone draws nothing: only the fonts handed in do.
        EXPECT_EQ(inkIn(decodeMetafile(file), 0, 0, 200, 60), 0);
        EXPECT_EQ(inkIn(decodeMetafileWithText(file, nullptr), 0, 0, 200, 60), 0);
    }
}

TEST(MetafileText, PicturesDecodedSideBySideMatchOneDecodedAlone) {
    // As the batch form's workers do: one set of fonts, several threads.
    const ByteVec file = textEmf(0, kHello);
    const Picture alone = decodeMetafileWithText(file, GuiApplication::fonts);
    std::vector<Picture> pictures(4);
    std::vector<std::thread> workers;
    for (Picture &p : pictures)
        workers.emplace_back([&] {
            for (int i = 0; i < 5; ++i)
                p = decodeMetafileWithText(file, GuiApplication::fonts);
        });
    for (std::thread &t : workers)
        t.join();
    for (const Picture &p : pictures)
        EXPECT_TRUE(p.bgra() == alone.bgra());
}

} // namespace
