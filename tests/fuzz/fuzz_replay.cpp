// Runs the fuzz targets' work over files without libFuzzer: the seed corpus,
// and every crasher and bomb kept, each decoded by its extension. A crash or
// a sanitizer report fails the run; refusals are normal.
//   fuzz_replay FILE_OR_FOLDER...
#include "fuzz_common.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char **argv) {
    pellumin::fuzz::setUp();
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            for (const auto &e : std::filesystem::recursive_directory_iterator(arg))
                if (e.is_regular_file())
                    files.push_back(e.path());
        } else {
            files.push_back(arg);
        }
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "fuzz_replay: no files\n");
        return 1;
    }
    for (const auto &f : files) {
        std::ifstream in(f, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "fuzz_replay: cannot read %s\n", f.c_str());
            return 1;
        }
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
        std::string ext = f.extension().string();
        if (!ext.empty())
            ext.erase(0, 1);
        pellumin::fuzz::decodeOne(
            ext, pellumin::gfx::Bytes(reinterpret_cast<const std::uint8_t *>(bytes.data()),
                                      bytes.size()));
    }
    std::printf("fuzz_replay: %zu files\n", files.size());
    return 0;
}
