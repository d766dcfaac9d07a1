/*
 * Pure rules behind the feedback window: a character-by-character state machine that checks an
 * e-mail address, trimming of blanks, and the building of the posted text and form fields. The
 * service's reply is also judged here. No function touches a widget, so each result depends only
 * on its arguments.
 */
#include "feedbackrules.h"

#include "client.h"

namespace pellumin::ui {

// Code points below 33 or above 255 are refused outright; of the rest, the fifteen listed in the
// switch are refused and all others count.
bool IsAtomChar(char16_t c) {
    if (c < 33 || c > 255)
        return false;
    switch (c) {
    case 34:
    case 40:
    case 41:
    case 44:
    case 46:
    case 47:
    case 58:
    case 59:
    case 60:
    case 62:
    case 64:
    case 91:
    case 92:
    case 93:
    case 127:
        return false;
    default:
        return true;
    }
}

namespace {

bool isAsciiLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool isAsciiLetterOrDigit(char16_t c) {
    return isAsciiLetter(c) || (c >= u'0' && c <= u'9');
}

} // namespace

bool IsValidEmail(const QString &address) {
    enum class State {
        Begin,
        Atom,
        QuotedText,
        QuotedChar,
        AfterQuote,
        LocalPeriod,
        ExpectSubdomain,
        Subdomain,
        Hyphen
    };
    State state = State::Begin;
    int labels = 1;
    for (const QChar qc : address) {
        const char16_t c = qc.unicode();
        switch (state) {
        case State::Begin:
            if (IsAtomChar(c))
                state = State::Atom;
            else if (c == u'"')
                state = State::QuotedText;
            else
                return false;
            break;
        // '@' and '.' are tested before IsAtomChar, so they end the atom instead of being judged
        // as atom characters.
        case State::Atom:
            if (c == u'@')
                state = State::ExpectSubdomain;
            else if (c == u'.')
                state = State::LocalPeriod;
            else if (!IsAtomChar(c))
                return false;
            break;
        case State::QuotedText:
            if (c == u'\\')
                state = State::QuotedChar;
            else if (c == u'"')
                state = State::AfterQuote;
            else if (c == 13 || c > 255)
                return false;
            break;
        // The character after a backslash is taken whatever it is, so an escaped quote does not
        // end the quoted text.
        case State::QuotedChar:
            state = State::QuotedText;
            break;
        case State::AfterQuote:
            if (c == u'@')
                state = State::ExpectSubdomain;
            else if (c == u'.')
                state = State::LocalPeriod;
            else
                return false;
            break;
        case State::LocalPeriod:
            if (IsAtomChar(c))
                state = State::Atom;
            else if (c == u'"')
                state = State::QuotedText;
            else
                return false;
            break;
        // Every domain label must start with an ASCII letter, so a digit or hyphen right after '@'
        // or a dot fails.
        case State::ExpectSubdomain:
            if (!isAsciiLetter(c))
                return false;
            state = State::Subdomain;
            break;
        case State::Subdomain:
            if (c == u'.') {
                state = State::ExpectSubdomain;
                ++labels;
            } else if (c == u'-') {
                state = State::Hyphen;
            } else if (!isAsciiLetterOrDigit(c)) {
                return false;
            }
            break;
        // Runs of hyphens are allowed, but a dot here fails and so does ending here, so no label
        // ends in a hyphen.
        case State::Hyphen:
            if (isAsciiLetterOrDigit(c))
                state = State::Subdomain;
            else if (c != u'-')
                return false;
            break;
        }
    }
    // An empty address stays in Begin and fails, as does one ending on a dot or a hyphen.
    return state == State::Subdomain && labels >= 2;
}

// Strips every leading and trailing character with a code of 32 or below, such as spaces, tabs and
// line breaks; an all-blank text gives an empty string.
QString TrimBlanks(const QString &text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first).unicode() <= 32)
        ++first;
    while (last > first && text.at(last - 1).unicode() <= 32)
        --last;
    return text.mid(first, last - first);
}

QString FeedbackText(const QString &likeCaption, bool likeChosen, const QString &dislikeCaption,
                     bool dislikeChosen, const QString &memoText) {
    QString text;
    if (likeChosen)
        text += likeCaption + QLatin1Char('\r');
    if (dislikeChosen)
        text += dislikeCaption + QLatin1Char('\r');
    // The memo's lines, joined as the service has always received them.
    QString memo = memoText;
    // CRLF first, then any lone CR, become LF before every LF turns into CRLF, so no break is
    // doubled: "a\r\nb\rc" becomes "a\r\nb\r\nc".
    memo.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    memo.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    memo.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text + TrimBlanks(memo);
}

std::vector<std::string> FeedbackFields(const std::string &appTitle, const std::string &version,
                                        const QString &feedback, const QString &email) {
    std::vector<std::string> fields{"cmd=feedback", "appname=" + appTitle, "version=" + version,
                                    "feedback=" + feedback.toStdString()};
    if (!email.isEmpty())
        fields.push_back("email=" + email.toStdString());
    return fields;
}

bool IsFeedbackReceived(const std::string &reply) {
    std::string joined;
    bool first_line = true;
    for (const std::string &line : services::SplitReplyLines(reply)) {
        if (!first_line)
            joined += "\r\n";
        joined += line;
        first_line = false;
    }
    std::size_t first = 0;
    std::size_t last = joined.size();
    while (first < last && static_cast<unsigned char>(joined[first]) <= 32)
        ++first;
    while (last > first && static_cast<unsigned char>(joined[last - 1]) <= 32)
        --last;
    // Reply lines are rejoined with CRLF and trimmed of blanks, so the reply counts only when
    // exactly "OK" is left; "OK\r\nmore" fails.
    return joined.compare(first, last - first, "OK") == 0;
}

} // namespace pellumin::ui
