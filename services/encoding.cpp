/*
 * Text helpers for the web client. They form-encode request fields, find a reply's charset and
 * convert its body to UTF-8 through iconv, split reply lines, and extract exactly tagged values.
 * Each function works only on its arguments and keeps no state. Undecodable bytes become
 * replacement characters rather than errors.
 */
#include "encoding.h"
#include "client.h"

#include <QString>

#include <cerrno>
#include <iconv.h>

namespace pellumin::services {

namespace {

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

std::string asciiLower(std::string s) {
    for (char &c : s)
        c = asciiLower(c);
    return s;
}

std::string trimmed(const std::string &s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.substr(b, e - b);
}

std::string sanitizedUtf8(const std::string &bytes) {
    // QString::fromUtf8 replaces invalid sequences with U+FFFD, so the round trip yields
    // well-formed UTF-8.
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())).toUtf8().toStdString();
}

} // namespace

// Letters, digits and * - . _ pass unchanged, space becomes '+', and every other byte becomes %XX
// in upper-case hex, one UTF-8 byte at a time. For example, "a b&c" gives "a+b%26c".
std::string FormEncode(const std::string &text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '*' || c == '-' || c == '.' || c == '_') {
            out += char(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// ["cmd=check", "x", "=y", "a=b=c"] gives "cmd=check&a=b%3Dc"; '&' goes only between kept fields.
std::string EncodeFields(const FieldList &fields) {
    std::string body;
    for (const std::string &line : fields) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        if (!body.empty())
            body += '&';
        body += FormEncode(line.substr(0, eq));
        body += '=';
        body += FormEncode(line.substr(eq + 1));
    }
    return body;
}

// The first parameter named charset, in any case, wins; quotes are stripped and the value lowered.
// 'text/plain; Charset="UTF-8"' gives "utf-8", and no such parameter gives an empty text.
std::string CharsetOf(const std::string &contentType) {
    std::size_t pos = 0;
    while ((pos = contentType.find(';', pos)) != std::string::npos) {
        ++pos;
        const std::size_t end = contentType.find(';', pos);
        const std::string param = trimmed(contentType.substr(pos, end - pos));
        const std::size_t eq = param.find('=');
        if (eq != std::string::npos && asciiLower(trimmed(param.substr(0, eq))) == "charset") {
            std::string value = trimmed(param.substr(eq + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return asciiLower(value);
        }
    }
    return {};
}

std::string DecodeToUtf8(const std::string &body, const std::string &charset) {
    // An empty or unknown charset (iconv_open fails) falls back to UTF-8 cleanup rather than
    // failing.
    if (charset.empty() || charset == "utf-8" || charset == "utf8")
        return sanitizedUtf8(body);
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == iconv_t(-1))
        return sanitizedUtf8(body);
    std::string out;
    out.reserve(body.size() * 2);
    char *in = const_cast<char *>(body.data());
    std::size_t inLeft = body.size();
    char buf[4096];
    for (;;) {
        char *o = buf;
        std::size_t oLeft = sizeof buf;
        // Whatever iconv produced before stopping is appended every time. An empty body passes
        // nullptr, which only resets the conversion state.
        const std::size_t r = iconv(cd, inLeft ? &in : nullptr, &inLeft, &o, &oLeft);
        out.append(buf, std::size_t(o - buf));
        if (r != std::size_t(-1)) {
            if (inLeft == 0)
                break;
            continue;
        }
        // E2BIG only means the buffer filled; the loop resumes where iconv stopped.
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL: one undecodable byte becomes a replacement character.
        out += "\xEF\xBF\xBD";
        if (inLeft == 0)
            break;
        ++in;
        --inLeft;
    }
    iconv_close(cd);
    return out;
}

// "a\r\nb\n\nc\r" gives "a", "b", "", "c". A lone CR also ends a line, and an empty reply gives no
// lines.
std::vector<std::string> SplitReplyLines(const std::string &reply) {
    std::vector<std::string> lines;
    std::size_t start = 0, i = 0;
    const std::size_t n = reply.size();
    while (i < n) {
        const char c = reply[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(reply.substr(start, i - start));
            if (c == '\r' && i + 1 < n && reply[i + 1] == '\n')
                ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < n)
        lines.push_back(reply.substr(start));
    return lines;
}

std::string TagValue(const std::string &line, const std::string &tag) {
    if (line.empty() || tag.empty())
        return {};
    const std::string lowered =
        QString::fromUtf8(tag.data(), qsizetype(tag.size())).toLower().toUtf8().toStdString();
    const std::string open = "<" + lowered + ">";
    const std::string close = "</" + lowered + ">";
    // The line must be exactly the opening tag, the value and the closing tag, with nothing around
    // them; this size check keeps the two tags from overlapping. "<url>x</url>" gives "x".
    if (line.size() < open.size() + close.size())
        return {};
    if (line.compare(0, open.size(), open) != 0 ||
        line.compare(line.size() - close.size(), close.size(), close) != 0)
        return {};
    return line.substr(open.size(), line.size() - open.size() - close.size());
}

} // namespace pellumin::services
