#pragma once
// The feedback window's rules that need no widgets: the e-mail validator, the
// feedback text, the request's fields and what counts as a received reply.
#include <QString>

#include <string>
#include <vector>

namespace pellumin::ui {

// Member of the validator's atom characters: codes 33 to 255 except
// " ( ) , . / : ; < > @ [ \ ] and DEL.
bool IsAtomChar(char16_t c);

// A dot-atom or quoted local part, "@", then at least two labels that start with an
// ASCII letter, hold letters, digits and hyphens, and do not end with a hyphen.
// Walks UTF-16 code units; nothing above 255 outside quotes, no CR inside them.
bool IsValidEmail(const QString &address);

// The text without leading and trailing codes 0 to 32.
QString TrimBlanks(const QString &text);

// Chosen captions, each followed by a CR, then the memo trimmed, its line breaks as CR LF.
QString FeedbackText(const QString &likeCaption, bool likeChosen, const QString &dislikeCaption,
                     bool dislikeChosen, const QString &memoText);

// "cmd=feedback", "appname=", "version=", "feedback=" and, only when an address was
// given, "email=": the lines posted to the feedback service, in UTF-8.
std::vector<std::string> FeedbackFields(const std::string &appTitle, const std::string &version,
                                        const QString &feedback, const QString &email);

// A reply counts only when it is exactly "OK" once blank lines and blanks around it go.
bool IsFeedbackReceived(const std::string &reply);

} // namespace pellumin::ui
