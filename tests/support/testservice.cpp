#include "testservice.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

namespace pellumin::testing {

namespace {

// Lower-cases only the ASCII letters A to Z and leaves other bytes alone. It is used for
// case-insensitive header-name matching.
std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return s;
}

// Window bits of 15 + 16 make zlib write a gzip header and trailer instead of the zlib wrapper.
// The buffer is deflateBound plus 32 spare bytes, so a single Z_FINISH call must end the stream,
// or the function throws. The buffer is then trimmed to total_out.
std::string gzipped(const std::string &data) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out(deflateBound(&z, uLong(data.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    out.resize(z.total_out);
    return out;
}

// Undoes form encoding: '+' becomes a space and %XX with two hex digits becomes one byte; any
// other '%' is kept literally. For example, "a%3Db+c" becomes "a=b c".
std::string formDecode(const std::string &s) {
    auto hexDigit = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    };
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) && hexDigit(s[i + 2])) {
            out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Owns the key and the certificate together and frees them on scope exit, including when
// makeCertificate throws halfway through.
struct Key {
    EVP_PKEY *pkey = nullptr;
    X509 *cert = nullptr;
    ~Key() {
        X509_free(cert);
        EVP_PKEY_free(pkey);
    }
};

void addExtension(X509 *cert, int nid, const char *value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Passing the certificate as both issuer and subject lets the "hash" key identifier be
    // computed from this certificate's own public key.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext || !X509_add_ext(cert, ext, -1)) {
        X509_EXTENSION_free(ext);
        throw std::runtime_error("cannot add a certificate extension");
    }
    X509_EXTENSION_free(ext);
}

// A P-256 key and a self-signed certificate for 127.0.0.1 and localhost, a day long.
void makeCertificate(Key &k) {
    k.pkey = EVP_EC_gen("P-256");
    k.cert = X509_new();
    if (!k.pkey || !k.cert)
        throw std::runtime_error("cannot make a key");
    // The value 2 selects X.509 version 3, which the extensions below require.
    X509_set_version(k.cert, 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the DER-encoded serial positive.
    serial[0] &= 0x7F;
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(k.cert));
    BN_free(bn);
    // Backdating notBefore by an hour tolerates small clock differences between certificate
    // creation and the handshake.
    X509_gmtime_adj(X509_getm_notBefore(k.cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(k.cert), 24 * 3600);
    X509_set_pubkey(k.cert, k.pkey);
    X509_NAME *name = X509_get_subject_name(k.cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("Pellumin test service"), -1,
                               -1, 0);
    // Issuer equal to subject, together with CA:TRUE, lets the client use this single certificate
    // as its trust file.
    X509_set_issuer_name(k.cert, name);
    addExtension(k.cert, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(k.cert, NID_subject_key_identifier, "hash");
    addExtension(k.cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    if (!X509_sign(k.cert, k.pkey, EVP_sha256()))
        throw std::runtime_error("cannot sign the certificate");
}

void writePem(const std::string &path, bool isKey, const Key &k) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path);
    if (isKey)
        ::chmod(path.c_str(), 0600);
    const int ok = isKey ? PEM_write_PrivateKey(f, k.pkey, nullptr, nullptr, 0, nullptr, nullptr)
                         : PEM_write_X509(f, k.cert);
    std::fclose(f);
    if (!ok)
        throw std::runtime_error("cannot write " + path);
}

} // namespace

// Matches header names regardless of case and returns the first match, or "" when the header is
// absent; hasHeader below tells an absent header from an empty one.
std::string Request::header(const std::string &name) const {
    const std::string want = lowered(name);
    for (const auto &[k, v] : headers)
        if (lowered(k) == want)
            return v;
    return {};
}

bool Request::hasHeader(const std::string &name) const {
    const std::string want = lowered(name);
    for (const auto &[k, v] : headers)
        if (lowered(k) == want)
            return true;
    return false;
}

// Splits the body on '&' and each part at its first '='. A part without '=' gets an empty value,
// and an empty body gives no fields. For example, "a=b&c" gives (a,b) and (c,"").
std::vector<std::pair<std::string, std::string>> Request::formFields() const {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t pos = 0;
    while (pos <= body.size() && !body.empty()) {
        std::size_t end = body.find('&', pos);
        if (end == std::string::npos)
            end = body.size();
        const std::string part = body.substr(pos, end - pos);
        const std::size_t eq = part.find('=');
        out.emplace_back(formDecode(part.substr(0, eq)),
                         eq == std::string::npos ? std::string() : formDecode(part.substr(eq + 1)));
        pos = end + 1;
    }
    return out;
}

// Shared by the test thread and the server's worker threads; m guards stopping, replies and
// requests, and cv wakes both pause() and waitForRequests.
struct TestService::Impl {
    Scheme scheme;
    std::string caFile;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;

    mutable std::mutex m;
    mutable std::condition_variable cv; // requests arrived, or stopping
    bool stopping = false;
    std::map<std::string, Reply> replies;
    std::vector<Request> requests;

    // Sleeps up to `d`; false when the service is stopping.
    bool pause(std::chrono::milliseconds d) {
        std::unique_lock lock(m);
        return !cv.wait_for(lock, d, [&] { return stopping; });
    }

    // The request is logged before its reply is chosen, so even replies that later stall or are
    // cut show up in requests(). The reply is copied under the lock, so a setReply that arrives
    // mid-response does not change the reply being sent.
    void handle(const httplib::Request &req, httplib::Response &res) {
        Reply reply;
        bool found = false;
        {
            std::lock_guard lock(m);
            Request r{scheme, req.method, req.path, {}, req.body};
            for (const auto &[k, v] : req.headers)
                r.headers.emplace(k, v);
            requests.push_back(std::move(r));
            if (auto it = replies.find(req.path); it != replies.end()) {
                reply = it->second;
                found = true;
            }
        }
        cv.notify_all();
        if (!found) {
            reply.status = 404;
            reply.contentType = "text/html; charset=iso-8859-1";
            reply.body = "<!DOCTYPE html>\r\n<html><head><title>404 Not Found</title></head>\r\n"
                         "<body><h1>Not Found</h1><p>The requested URL was not found.</p>"
                         "</body></html>\r\n";
        }
        // If the service stops during the delay, the handler returns without setting a body.
        if (reply.delay.count() > 0 && !pause(reply.delay))
            return;
        // The body is held by a shared pointer, because httplib calls the provider after handle
        // has returned.
        auto body = std::make_shared<std::string>(reply.gzip ? gzipped(reply.body) : reply.body);
        res.status = reply.status;
        if (reply.gzip)
            res.set_header("Content-Encoding", "gzip");
        // A sized provider: httplib sends the bytes as they are, never packing them itself.
        res.set_content_provider(
            body->size(), reply.contentType,
            [this, body, reply](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                // The provider is called again with a growing offset. With cutAfter 1000 of 4000
                // bytes, the first call sends bytes 0 to 999 and the call at offset 1000 returns
                // false, dropping the connection. With stallAfter 2, the first call sends two
                // bytes, and the call at offset 2 pauses before sending the rest.
                std::size_t end = std::min(body->size(), offset + length);
                if (reply.cutAfter != std::string::npos && offset >= reply.cutAfter)
                    return false; // drop the connection mid-reply
                if (reply.cutAfter != std::string::npos)
                    end = std::min(end, reply.cutAfter);
                if (reply.stallAfter != std::string::npos && offset < reply.stallAfter)
                    end = std::min(end, reply.stallAfter);
                if (reply.stallAfter != std::string::npos && offset == reply.stallAfter &&
                    reply.stall.count() > 0) {
                    if (!pause(reply.stall))
                        return false;
                }
                // Each call sends at most 64 KiB.
                end = std::min(end, offset + 65536);
                // Trickle mode sends one byte per call and pauses before every byte except the
                // first.
                if (reply.trickle.count() > 0) {
                    if (offset > 0 && !pause(reply.trickle))
                        return false;
                    end = std::min(end, offset + 1);
                }
                if (end > offset && !sink.write(body->data() + offset, end - offset))
                    return false;
                if (end == offset) // nothing left that may be sent
                    return false;
                return true;
            });
        // An empty content type removes the Content-Type header httplib set, so the client sees a
        // reply with no type at all.
        if (reply.contentType.empty())
            res.headers.erase("Content-Type");
    }
};

// Certificate and key files go into certDir, so an HTTPS service needs one. A keep-alive count of
// 1 lets each connection carry a single request. The 2 s read and write timeouts bound how long
// the service waits on a stalled client.
TestService::TestService(Scheme scheme, const std::string &certDir) : d(std::make_unique<Impl>()) {
    d->scheme = scheme;
    if (scheme == Scheme::Https) {
        if (certDir.empty())
            throw std::runtime_error("an HTTPS test service needs a folder for its certificate");
        Key k;
        makeCertificate(k);
        d->caFile = certDir + "/service-cert.pem";
        writePem(d->caFile, false, k);
        writePem(certDir + "/service-key.pem", true, k);
        auto ssl = std::make_unique<httplib::SSLServer>(k.cert, k.pkey);
        if (!ssl->is_valid())
            throw std::runtime_error("cannot set up TLS for the test service");
        d->server = std::move(ssl);
    } else {
        d->server = std::make_unique<httplib::Server>();
    }
    httplib::Server &s = *d->server;
    s.set_keep_alive_max_count(1);
    s.set_keep_alive_timeout(1);
    s.set_read_timeout(2, 0);
    s.set_write_timeout(2, 0);
    s.set_payload_max_length(8u << 20);
    // The handler captures this and reaches Impl through d, which keeps the same object for the
    // service's lifetime.
    auto handler = [this](const httplib::Request &req, httplib::Response &res) {
        d->handle(req, res);
    };
    s.Post(R"(/.*)", handler);
    s.Get(R"(/.*)", handler);
    // Binding to any port on the loopback address picks a free port, which port() and url() then
    // report.
    d->port = s.bind_to_any_port("127.0.0.1");
    if (d->port <= 0)
        throw std::runtime_error("the test service cannot bind to 127.0.0.1");
    d->thread = std::thread([this] { d->server->listen_after_bind(); });
    // Bounded: the listener is ready within milliseconds.
    for (int i = 0; i < 500 && !s.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!s.is_running()) {
        stop();
        throw std::runtime_error("the test service did not start");
    }
}

TestService::~TestService() {
    stop();
}

// Setting stopping under the lock before notifying means any pause() in progress sees it and
// returns false. The null check makes a second call, such as the destructor after a failed start,
// return early.
void TestService::stop() {
    if (!d->server)
        return;
    {
        std::lock_guard lock(d->m);
        d->stopping = true;
    }
    d->cv.notify_all();
    d->server->stop();
    if (d->thread.joinable())
        d->thread.join();
    d->server.reset();
}

int TestService::port() const {
    return d->port;
}
std::string TestService::host() const {
    return "127.0.0.1:" + std::to_string(d->port);
}
std::string TestService::url(const std::string &path) const {
    return (d->scheme == Scheme::Https ? "https://" : "http://") + host() + path;
}
std::string TestService::caFile() const {
    return d->caFile;
}

void TestService::setReply(const std::string &path, Reply reply) {
    std::lock_guard lock(d->m);
    d->replies[path] = std::move(reply);
}

void TestService::clearRequests() {
    std::lock_guard lock(d->m);
    d->requests.clear();
}

std::vector<Request> TestService::requests() const {
    std::lock_guard lock(d->m);
    return d->requests;
}

// Returns true once at least n requests are logged since the last clearRequests, or false when the
// timeout passes first.
bool TestService::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(d->m);
    return d->cv.wait_for(lock, timeout, [&] { return d->requests.size() >= n; });
}

// Builds a check reply with one tag per line and CRLF line ends; the date and message tags are
// always empty.
std::string TestService::checkReply(const std::string &version, const std::string &url,
                                    const std::string &result, const std::string &important) {
    return "<version>" + version + "</version>\r\n<url>" + url + "</url>\r\n<date></date>\r\n" +
           "<result>" + result + "</result>\r\n<message></message>\r\n<important>" + important +
           "</important>\r\n";
}

} // namespace pellumin::testing
