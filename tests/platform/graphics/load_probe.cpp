// Loads one picture with a pixel limit and prints how much memory that took
// (KB, on the first line) and the outcome: the error, or "WxH" when it loaded.
// test_bombs runs it as a fresh process, so what the other tests left behind
// (threads, heap) neither counts nor gets in the way.
#include "graphics/container.h"
#include "graphics/errors.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace {

long residentKb() {
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3)
        return 2;
    ::alarm(120); // a hang fails the case instead of the whole suite
    pellumin::gfx::setPixelLimit(std::strtoull(argv[2], nullptr, 10));
    const long before = residentKb();
    std::string text;
    try {
        const pellumin::gfx::Picture p = pellumin::gfx::loadPictureFile(argv[1]);
        text = std::to_string(p.width()) + "x" + std::to_string(p.height());
    } catch (const std::exception &e) {
        text = e.what();
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld\n%s", usage.ru_maxrss - before, text.c_str());
    return 0;
}
