#pragma once
// What both forms of pellumin-compose share: option values, messages, and the
// GUI application that metafile text needs.
#include "errortext.h"

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QGuiApplication;

namespace pellumin::compose {

constexpr int kWritten = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kNoComposite = 3;

constexpr const char *kNoCompositeText =
    "no composite: the overlay does not overlap the base picture at these positions; nothing "
    "was written";

struct UsageError {
    std::string message;
};

// Whole decimal numbers only: no sign, no spaces, no fractions.
int parseNumber(std::string_view option, std::string_view text, int low, int high);

// The message the main window's error box would show for this exception.
using platform::errorText;

// .wmf or .emf, any case.
bool isMetafileName(const std::string &file);

// Metafiles draw their text through Qt's fonts, which need a GUI application;
// an offscreen one is started when any of files is a metafile, else null.
std::unique_ptr<QGuiApplication> fontsFor(const std::vector<std::string> &files);

} // namespace pellumin::compose
