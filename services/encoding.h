#pragma once
// Reply decoding shared by the client and its tests.
#include <string>

namespace pellumin::services {

// The charset parameter of a Content-Type value, lower case, quotes removed; empty
// when there is none.
std::string CharsetOf(const std::string &contentType);

// Body bytes in `charset` (empty: UTF-8) to UTF-8. Bytes that do not decode become
// U+FFFD; an unknown charset is read as UTF-8.
std::string DecodeToUtf8(const std::string &body, const std::string &charset);

// One name or value of a form body: UTF-8 bytes, "*-._" and ASCII letters and digits
// kept, blank to "+", everything else "%XX" in upper case.
std::string FormEncode(const std::string &text);

} // namespace pellumin::services
