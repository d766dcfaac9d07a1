#pragma once
// Client side of the vendor's web service: form posts, replies split into lines,
// tagged values, and the values that describe this machine.
//
// Texts are UTF-8 std::string throughout; field lines are "name=value".
#include <stdexcept>
#include <string>
#include <vector>

namespace pellumin::services {

using FieldList = std::vector<std::string>;

// Every transport failure of a post: name lookup, connection, TLS, time-out, an
// address the client cannot use, a reply body over the size limit.
class TransportError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The form body: fields in order, "name=value" joined by "&". Only the first "="
// splits a line; lines without "=" or starting with "=" are left out.
std::string EncodeFields(const FieldList &fields);

// Post `fields` to `address` ("https://..." or "http://...") and return the reply
// body decoded to UTF-8, whatever the HTTP status. Throws TransportError.
// PostCheckRequest sends "Connection: close"; PostFeedbackRequest does not.
std::string PostCheckRequest(const std::string &address, const FieldList &fields);
std::string PostFeedbackRequest(const std::string &address, const FieldList &fields);

enum class PostKind { Check, Feedback };

// The exchange both callers use: "https://" + host + path first; after a
// TransportError, "http://" + host + path once more, but only when the
// environment has PELLUMIN_ALLOW_HTTP=1. Throws TransportError when no reply came.
std::string PostWithFallback(PostKind kind, const std::string &host, const std::string &path,
                             const FieldList &fields);

// Sets up the HTTP and TLS libraries once (posts do it themselves). Call it first when
// an exit handler registered afterwards must run before those libraries clean up.
void InitTransport();

// Makes transfers in progress, and later ones, fail at once; for a process that is
// leaving while a post still runs on another thread.
void AbortTransfers();

// Reply text split at CR, LF and CRLF; a final line break gives no empty line.
std::vector<std::string> SplitReplyLines(const std::string &reply);

// The value of "<tag>value</tag>" (tag lowered first; the line's tags must be
// lower case), else the empty text.
std::string TagValue(const std::string &line, const std::string &tag);

// Machine identity values sent with the update check.
std::string GetComputerNameText();
std::string GetUserNameText();
std::string OsDescription();
std::string StartupLocaleName();
std::string GetMachineGuid();

} // namespace pellumin::services
