#pragma once
// Error types of the picture container. Each carries the text the user sees.
#include <stdexcept>
#include <string>

namespace pellumin::gfx {

// A file that opens but cannot be decoded, or an unregistered extension.
class GraphicError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// How a decoder gives up on a file; the message is the text the user sees.
[[noreturn]] inline void fail(const std::string &message) {
    throw GraphicError(message);
}

// "Cannot open file "%s". %s"
class FileOpenError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "Cannot create file "%s". %s"
class FileCreateError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Writing or encoding failed after the file was created.
class FileWriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

} // namespace pellumin::gfx
