/*
 * Sends form posts with libcurl and returns the reply decoded to UTF-8. post builds one easy
 * handle per call, with fixed headers, protocol and redirect limits, time-outs, a 1 MiB body cap
 * and a stall check. The body and progress callbacks share a Transfer record whose flags let post
 * report why an attempt ended. A process-wide aborting flag, set by AbortTransfers, makes running
 * and later posts fail. PostWithFallback tries HTTPS and falls back to HTTP only when the
 * environment allows it.
 */
#include "client.h"
#include "encoding.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace pellumin::services {

namespace {

// A hostile or broken service must not hold or exhaust the program.
constexpr long kConnectTimeoutMs = 3000;
constexpr long kStallSeconds = 3; // no data for this long ends the attempt
constexpr long kAttemptTimeoutMs = 10000;
constexpr std::size_t kMaxReplyBytes = 1u << 20;

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool envFlag(const char *name) {
    const char *v = std::getenv(name);
    return v && std::strcmp(v, "1") == 0;
}

std::atomic<bool> aborting{false};

struct Transfer {
    std::string body;
    bool tooLarge = false;
    bool stalled = false;
    curl_off_t lastDown = -1, lastUp = -1;
    std::chrono::steady_clock::time_point lastMove = std::chrono::steady_clock::now();
};

// Called at least once a second: ends the attempt when no byte has moved either way
// for the stall time (a low-speed average would let a trickle keep it open longer).
int onProgress(void *user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    if (aborting.load(std::memory_order_relaxed))
        return 1;
    auto *t = static_cast<Transfer *>(user);
    const auto now = std::chrono::steady_clock::now();
    // lastDown and lastUp start at -1, so the first call always counts as movement and starts the
    // clock. If down stays at 500 from one call to a call 3 s later, the attempt ends.
    if (down != t->lastDown || up != t->lastUp) {
        t->lastDown = down;
        t->lastUp = up;
        t->lastMove = now;
    } else if (now - t->lastMove >= std::chrono::seconds(kStallSeconds)) {
        t->stalled = true;
        return 1;
    }
    return 0;
}

size_t onBody(char *data, size_t size, size_t count, void *user) {
    auto *t = static_cast<Transfer *>(user);
    const size_t n = size * count;
    // Counted after decompression, so a small packed bomb is caught too.
    if (t->body.size() + n > kMaxReplyBytes) {
        t->tooLarge = true;
        // Returning a count other than n makes libcurl end the transfer with a write error;
        // tooLarge lets post name the real reason.
        return 0;
    }
    t->body.append(data, n);
    return n;
}

// Adds the certificate named by PELLUMIN_CA_FILE to the trusted ones, next to the
// system's; a file that does not load fails the attempt.
CURLcode addTrustedCertificate(CURL *, void *sslCtx, void *user) {
    const char *path = static_cast<const char *>(user);
    std::FILE *f = std::fopen(path, "rb");
    if (!f)
        return CURLE_SSL_CACERT_BADFILE;
    X509_STORE *store = SSL_CTX_get_cert_store(static_cast<SSL_CTX *>(sslCtx));
    int added = 0;
    while (X509 *cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, cert) == 1)
            ++added;
        // X509_STORE_add_cert takes its own reference, so each certificate read here is freed
        // either way.
        X509_free(cert);
    }
    std::fclose(f);
    return added ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

struct EasyDeleter {
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};

std::string post(const std::string &address, const FieldList &fields, bool connectionClose) {
    if (address.rfind("https://", 0) != 0 && address.rfind("http://", 0) != 0)
        throw TransportError("unsupported address: " + address);
    if (aborting.load(std::memory_order_relaxed))
        throw TransportError("the program is ending");
    globalInit();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy)
        throw TransportError("cannot create an HTTP client");
    CURL *h = easy.get();

    std::unique_ptr<curl_slist, ListDeleter> headers;
    auto addHeader = [&](const char *line) {
        // curl_slist_append returns the list head, or null while leaving the old list intact and
        // still owned. release comes first because, after the first append, next is the same head
        // and reset would otherwise free it.
        curl_slist *next = curl_slist_append(headers.get(), line);
        if (!next)
            throw TransportError("out of memory");
        (void)headers.release();
        headers.reset(next);
    };
    addHeader("Content-Type: application/x-www-form-urlencoded; charset=utf-8");
    if (connectionClose)
        addHeader("Connection: close");
    // An empty Expect header stops libcurl from sending "Expect: 100-continue" and waiting for the
    // server's go-ahead.
    addHeader("Expect:");

    const std::string body = EncodeFields(fields);
    Transfer t;
    char errorText[CURL_ERROR_SIZE] = {};
    const char *caFile = std::getenv("PELLUMIN_CA_FILE");

    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed; a redirect reply's body is returned like any other, as the HTTP
    // status is never checked.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // "Connection: close" means something only in HTTP/1.1.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // NOSIGNAL keeps libcurl from using signals for name-lookup time-outs, as libcurl asks when it
    // runs on threads other than the main one.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    // POSTFIELDS does not copy, so body, like t, errorText and caFile, must outlive
    // curl_easy_perform; all are locals of this call.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Pellumin");
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kAttemptTimeoutMs);
    // This fails the attempt early when the server announces a larger Content-Length; onBody
    // catches bodies with no length or a wrong one.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(kMaxReplyBytes));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    if (caFile && *caFile) {
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, addTrustedCertificate);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, caFile);
    }

    const CURLcode rc = curl_easy_perform(h);
    // The flags are tested before rc because the callbacks' aborts surface as generic write and
    // callback errors. An abort through the aborting flag leaves both flags clear and reports
    // libcurl's own message.
    if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        throw TransportError("reply larger than 1 MiB");
    if (t.stalled)
        throw TransportError("no data from the service for 3 s");
    if (rc != CURLE_OK)
        throw TransportError(errorText[0] ? errorText : curl_easy_strerror(rc));

    const char *type = nullptr;
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type);
    // The charset comes from the reply's Content-Type; without one the body is treated as UTF-8.
    return DecodeToUtf8(t.body, CharsetOf(type ? type : ""));
}

} // namespace

void InitTransport() {
    globalInit();
}

void AbortTransfers() {
    aborting.store(true, std::memory_order_relaxed);
}

std::string PostCheckRequest(const std::string &address, const FieldList &fields) {
    return post(address, fields, true);
}

std::string PostFeedbackRequest(const std::string &address, const FieldList &fields) {
    return post(address, fields, false);
}

std::string PostWithFallback(PostKind kind, const std::string &host, const std::string &path,
                             const FieldList &fields) {
    auto once = [&](const char *scheme) {
        const std::string address = scheme + host + path;
        return kind == PostKind::Check ? PostCheckRequest(address, fields)
                                       : PostFeedbackRequest(address, fields);
    };
    try {
        // Only TransportError leads to the fallback. The HTTP attempt is made once, and its own
        // TransportError reaches the caller.
        return once("https://");
    } catch (const TransportError &) {
        // Plain HTTP would hand the user's details to whoever broke the TLS attempt.
        if (!envFlag("PELLUMIN_ALLOW_HTTP"))
            throw;
    }
    return once("http://");
}

} // namespace pellumin::services
