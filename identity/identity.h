#pragma once
// Process-wide identity texts, filled once while the main window is created and
// only read afterwards (also from background threads).
#include <string>

namespace pellumin {

extern std::string AppCompanyName;
extern std::string AppProductName;
extern std::string AppTitle;       // company + " - " + product
extern std::string AppVersionText; // "major.minor"

// Fixed application title; captions the default error box.
inline constexpr const char *kApplicationTitle = "Pellumin";

// The vendor's web host: PELLUMIN_SERVICE_HOST when set, else the build setting.
std::string vendorHost();

// Fills the identity texts from the version block of the running executable.
// Throws the OS-style error when the block cannot be read (strings stay empty).
void setUpIdentity();

// Full path of the running executable.
std::string executablePath();

} // namespace pellumin
