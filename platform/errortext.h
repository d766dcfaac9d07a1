#pragma once
// The text a user is shown for an error: the same in the error box and on the
// command line's stderr.
#include <exception>
#include <string>

namespace pellumin::platform {

// The message of the innermost nested exception (e's own when nothing is nested).
std::string innermostMessage(const std::exception &e);

// The message with "." added when its last character's code is above that of ".".
std::string withFullStop(std::string message);

// Both of the above: what the user sees for e.
std::string errorText(const std::exception &e);

} // namespace pellumin::platform
