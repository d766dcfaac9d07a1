#include "errortext.h"

namespace pellumin::platform {

std::string innermostMessage(const std::exception &e) {
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception &inner) {
        return innermostMessage(inner);
    } catch (...) {
    }
    return e.what();
}

std::string withFullStop(std::string message) {
    // UTF-8: the last byte of any character past ASCII is above '.' as well.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        message += '.';
    return message;
}

std::string errorText(const std::exception &e) {
    return withFullStop(innermostMessage(e));
}

} // namespace pellumin::platform
