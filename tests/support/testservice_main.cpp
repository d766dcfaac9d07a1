// pellumin-testservice: the local stand-in for the vendor's web service, for trying
// the program by hand. See the README ("Trying the online side").
#include "testservice.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

// Set only from the signal handler and read by the polling loop in main; the volatile sig_atomic_t
// type is what lets a handler write it and the loop see the change.
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) {
    stopRequested = 1;
}

// Printed to stdout for --help, which then exits 0, and to stderr for an unknown option or a
// missing option value, which then exits 2.
void usage(std::FILE *to) {
    std::fputs("usage: pellumin-testservice [--http] [--dir DIR] [--version V] [--url URL]\n"
               "                            [--result R] [--important TEXT] [--feedback TEXT]\n"
               "Serves /php/check2.php and /php/feedback.php on 127.0.0.1 (a free port)\n"
               "until interrupted. HTTPS by default, with a self-signed certificate written\n"
               "to DIR (default: a new folder under /tmp).\n",
               to);
}

} // namespace

int main(int argc, char **argv) {
    using pellumin::testing::Reply;
    using pellumin::testing::Scheme;
    using pellumin::testing::TestService;
    Scheme scheme = Scheme::Https;
    // These defaults build the two canned replies: version, url, result and important fill the
    // check reply, and feedback is sent as it is.
    std::string dir, version = "1.7", url = "https://brindlex.example/download/pellumin-1.7/",
                     result = "1", important, feedback = "OK";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the option and advances i past it, so the loop does not read
        // the value as an option; an option at the end with no value prints the usage and exits 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage(stderr);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--http")
            scheme = Scheme::Http;
        else if (a == "--dir")
            dir = value();
        else if (a == "--version")
            version = value();
        else if (a == "--url")
            url = value();
        else if (a == "--result")
            result = value();
        else if (a == "--important")
            important = value();
        else if (a == "--feedback")
            feedback = value();
        else if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else {
            usage(stderr);
            return 2;
        }
    }
    // HTTPS needs a folder for the generated certificate and key. mkdtemp replaces the XXXXXX in
    // place and creates the folder, which is why the template is a writable array rather than a
    // literal.
    if (scheme == Scheme::Https && dir.empty()) {
        char tmpl[] = "/tmp/pellumin-testservice-XXXXXX";
        if (!::mkdtemp(tmpl)) {
            std::perror("mkdtemp");
            return 1;
        }
        dir = tmpl;
    }
    try {
        // The constructor throws when the service cannot start; the catch below reports it and
        // exits 1.
        TestService service(scheme, dir);
        service.setReply("/php/check2.php",
                         Reply{.body = TestService::checkReply(version, url, result, important)});
        service.setReply("/php/feedback.php", Reply{.body = feedback});
        // Either signal only sets the flag; the loop then ends and the service is stopped by its
        // destructor when the try block is left.
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        // The export lines can be pasted into a shell. Over HTTP there is no CA file, so
        // PELLUMIN_ALLOW_HTTP is printed instead.
        std::cout << "Listening on " << service.url("/") << "\n"
                  << "export PELLUMIN_SERVICE_HOST=" << service.host() << "\n";
        if (scheme == Scheme::Https)
            std::cout << "export PELLUMIN_CA_FILE=" << service.caFile() << "\n";
        else
            std::cout << "export PELLUMIN_ALLOW_HTTP=1\n";
        std::cout.flush();
        // Polls every 100 ms. requests() returns all recorded requests by value, and seen counts
        // those already printed, so each request is logged once, in arrival order.
        std::size_t seen = 0;
        while (!stopRequested) {
            ::usleep(100 * 1000);
            const auto got = service.requests();
            for (; seen < got.size(); ++seen)
                std::cout << got[seen].method << " " << got[seen].path << " "
                          << got[seen].body.size() << " bytes\n"
                          << std::flush;
        }
    } catch (const std::exception &e) {
        std::cerr << "pellumin-testservice: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
