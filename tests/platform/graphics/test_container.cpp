/*
 * Checks how a picture file is matched to its decoder. The extension comes from the last part of
 * the path and picks an entry in a format table, ignoring case. The file's bytes never change that
 * choice. Failed loads surface as exceptions whose messages are compared word for word, and the
 * open-dialog filter string is checked in its fixed format order.
 */
#include "encoders.h"
#include "graphics/container.h"
#include "graphics/errors.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace pellumin::gfx;
using namespace pellumin::gfx::testing;

namespace {

// A dot inside a directory name never counts: "/dir.d/file" and "C:\\pics.v2\\shot" both give an
// empty extension, so both kinds of separator end the search. A trailing dot also gives an empty
// extension.
TEST(Container, ExtensionIsTheTextAfterTheLastDotOfTheLastPart) {
    const std::pair<const char *, const char *> cases[] = {
        {"PHOTO.JPG", "JPG"},          {"notes.txt", "txt"}, {"noext", ""},
        {"/dir.d/file", ""},           {"a.tar.gz", "gz"},   {"C:\\pics.v2\\shot", ""},
        {"C:\\pics\\shot.Png", "Png"}, {"c:pic.gif", "gif"}, {"trailing.", ""},
    };
    for (const auto &[name, ext] : cases)
        EXPECT_EQ(pictureExtension(name), ext) << name;
}

// jpg and jpeg share one decoder, as do tif and tiff, and wmf and emf. An unlisted extension
// returns a null entry rather than throwing.
TEST(Container, DecoderIsChosenByExtensionWithoutRegardToCase) {
    const std::pair<const char *, DecodeFn> cases[] = {
        {"JPG", &decodeJpeg},     {"jpeg", &decodeJpeg}, {"png", &decodePng},
        {"Gif", &decodeGif},      {"BMP", &decodeBmp},   {"ico", &decodeIcon},
        {"TIF", &decodeTiff},     {"tiff", &decodeTiff}, {"wmf", &decodeMetafile},
        {"emf", &decodeMetafile},
    };
    for (const auto &[ext, fn] : cases) {
        const FormatEntry *f = findFormat(ext);
        ASSERT_NE(f, nullptr) << ext;
        EXPECT_EQ(f->decode, fn) << ext;
    }
    EXPECT_EQ(findFormat("txt"), nullptr);
}

// Turns an exception thrown by the load into its message so tests can compare text. A load that
// succeeds returns a marker string that no expected message matches.
std::string loadError(const std::string &name) {
    try {
        loadPictureFile(name);
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(no error)";
}

TEST(Container, UnknownExtensionsAndMissingFilesHaveTheirMessages) {
    EXPECT_EQ(loadError("notes.txt"), "Unknown picture file extension (.txt)");
    // With no extension at all, the message still shows the dot followed by an empty extension.
    EXPECT_EQ(loadError("README"), "Unknown picture file extension (.)");
    EXPECT_EQ(loadError("/dir.d/file"), "Unknown picture file extension (.)");
    EXPECT_EQ(loadError("/nonexistent-dir/picture.png"),
              "Cannot open file \"/nonexistent-dir/picture.png\". No such file or directory");
    EXPECT_THROW(loadPictureFile("/nonexistent-dir/picture.png"), FileOpenError);
}

// Both files hold the same PNG bytes, so only the name can differ in the outcome. The .jpg copy
// reaches the JPEG decoder and fails on its signature.
TEST(Container, ContentNeverChoosesTheDecoder) {
    PngImage img;
    img.width = 2, img.height = 1, img.colourType = 0, img.depth = 8;
    img.samples = {{10, 20}};
    const ByteVec png = encodePng(img);
    const TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const auto &dir = folder.path();
    for (const char *name : {"PHOTO.PNG", "photo.jpg"}) {
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
    }
    // An upper-case PNG extension still selects the PNG decoder.
    const Picture p = loadPictureFile((dir / "PHOTO.PNG").string());
    EXPECT_EQ(p.kind(), PictureKind::Png);
    EXPECT_EQ(p.width(), 2);
    EXPECT_EQ(loadError((dir / "photo.jpg").string()), "Not a JPEG file (bad signature)");
}

// The All entry joins every pattern with semicolons. After it, each extension gets its own
// description and pattern pair, and every field is separated by a vertical bar.
TEST(Container, OpenDialogFilterListsAllThenEachFormatNewestFirst) {
    EXPECT_EQ(openDialogFilter(),
              "All (*.gif;*.png;*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf;*.tif;*.tiff)|"
              "*.gif;*.png;*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf;*.tif;*.tiff|"
              "GIF Image (*.gif)|*.gif|"
              "Portable Network Graphics (*.png)|*.png|"
              "JPEG Image File (*.jpg)|*.jpg|"
              "JPEG Image File (*.jpeg)|*.jpeg|"
              "Bitmaps (*.bmp)|*.bmp|"
              "Icons (*.ico)|*.ico|"
              "Enhanced Metafiles (*.emf)|*.emf|"
              "Metafiles (*.wmf)|*.wmf|"
              "TIFF Images (*.tif)|*.tif|"
              "TIFF Images (*.tiff)|*.tiff");
}

} // namespace
