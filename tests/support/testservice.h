#pragma once
// A stand-in for the vendor's web service, for tests and for trying the program.
//
//   QTemporaryDir dir;
//   pellumin::testing::TestService svc(pellumin::testing::Scheme::Https, dir.path().toStdString());
//   svc.setReply("/php/check2.php", {.body = TestService::checkReply("1.7", "https://x/")});
//   qputenv("PELLUMIN_SERVICE_HOST", svc.host().c_str());   // "127.0.0.1:<port>"
//   qputenv("PELLUMIN_CA_FILE", svc.caFile().c_str());      // Https only
//   ... run the code under test ...
//   svc.waitForRequests(1, 5s);  auto got = svc.requests();
//
// It listens on 127.0.0.1 on a free port, over HTTPS with a self-signed certificate
// for 127.0.0.1 and localhost made when it starts (written into the given folder), or
// over plain HTTP. Every request to any path is recorded. A path without a reply gets
// 404 with a small HTML page. The destructor stops the service; waits that a reply
// asks for (delay, stall) end early when it stops.
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pellumin::testing {

enum class Scheme { Https, Http };

struct Reply {
    int status = 200;
    std::string body;
    // Sent as it is; empty sends no Content-Type header.
    std::string contentType = "text/plain; charset=utf-8";
    bool gzip = false;                  // body sent gzip-packed, with Content-Encoding: gzip
    std::chrono::milliseconds delay{0}; // wait before the headers are sent
    std::size_t stallAfter = std::string::npos; // send this many body bytes, then...
    std::chrono::milliseconds stall{0};         // ...send nothing for this long
    // Send the body one byte at a time with this pause between bytes.
    std::chrono::milliseconds trickle{0};
    // Announce the whole length, send this many bytes, then close the connection.
    std::size_t cutAfter = std::string::npos;
};

struct Request {
    Scheme scheme;
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> headers; // names as received
    std::string body;
    // First value of a header, names compared without regard to case; "" when absent.
    std::string header(const std::string &name) const;
    bool hasHeader(const std::string &name) const;
    // The form body decoded: name -> value, in order.
    std::vector<std::pair<std::string, std::string>> formFields() const;
};

class TestService {
  public:
    // Starts at once; throws std::runtime_error when it cannot. `certDir` receives
    // service-cert.pem and service-key.pem (Https only; required then).
    explicit TestService(Scheme scheme, const std::string &certDir = {});
    ~TestService();
    TestService(const TestService &) = delete;
    TestService &operator=(const TestService &) = delete;

    int port() const;
    std::string host() const; // "127.0.0.1:<port>", the form PELLUMIN_SERVICE_HOST takes
    std::string url(const std::string &path) const; // "https://127.0.0.1:<port>/path"
    std::string caFile() const;                     // the certificate to trust; "" over Http

    void setReply(const std::string &path, Reply reply);
    void clearRequests();
    std::vector<Request> requests() const;
    // Waits until at least n requests have arrived or the time is up.
    bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;
    void stop();

    // The six lines the update service answers with, CRLF after each.
    static std::string checkReply(const std::string &version, const std::string &url,
                                  const std::string &result = "1",
                                  const std::string &important = {});

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace pellumin::testing
