// The service client: what a reply costs to read, and what one post costs against a
// service on this machine (TLS handshake included, as every post makes a new one).
#include "client.h"
#include "encoding.h"
#include "settings.h"
#include "testservice.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdlib.h>

using namespace pellumin::services;
using pellumin::testing::Reply;
using pellumin::testing::Scheme;
using pellumin::testing::TestService;

namespace {

// A reply at the size limit: many short tagged lines.
std::string bigReply() {
    // Each line is 24 bytes, so the loop stops at exactly 1,048,512 bytes (43,688 lines), just
    // under the 1 << 20 target minus 64.
    std::string r;
    while (r.size() < (1u << 20) - 64)
        r += "<version>1.7</version>\r\n";
    return r;
}

void BM_ReadLargestReply(benchmark::State &state) {
    const std::string reply = bigReply();
    for (auto _ : state) {
        // Reads the reply the way a check reply is read: decode to UTF-8, split into lines, then
        // read the tag on the last line.
        const std::string text = DecodeToUtf8(reply, "utf-8");
        const auto lines = SplitReplyLines(text);
        benchmark::DoNotOptimize(TagValue(lines.back(), "version"));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(reply.size()));
}
BENCHMARK(BM_ReadLargestReply)->Unit(benchmark::kMillisecond);

void BM_EncodeCheckRequest(benchmark::State &state) {
    // Name=value fields, one holding non-ASCII UTF-8 bytes and others holding spaces, slashes and
    // brackets, so the encoder has characters to escape.
    const FieldList fields{
        "cmd=check",
        "appname=BRINDLEX - Pellumin",
        "version=1.6",
        "computername=WORKSTATION",
        "username=Ren\xC3\xA9",
        "os=Debian GNU/Linux 12 (bookworm) (Version 6.1, Build 0, 64-bit Edition)",
        "local=fr-FR",
        "guid=3f2b8c1e-6a0d-4b7e-9c51-2d8e4f6a7b90"};
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodeFields(fields));
}
BENCHMARK(BM_EncodeCheckRequest);

void BM_ScrambleAddress(benchmark::State &state) {
    // One round trip: scramble, then unscramble with the same seed.
    const std::string url = "https://brindlex.example/download/pellumin-1.7/setup.exe";
    for (auto _ : state)
        benchmark::DoNotOptimize(UnscrambleText(ScrambleText(url, ScrambleSeed), ScrambleSeed));
}
BENCHMARK(BM_ScrambleAddress);

void BM_PostToLocalService(benchmark::State &state) {
    const bool tls = state.range(0) != 0;
    // mkdtemp fills in the XXXXXX in place, which is why the string's own buffer is passed.
    std::string dir = (std::filesystem::temp_directory_path() / "pellumin-bench-XXXXXX").string();
    if (!::mkdtemp(dir.data())) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    {
        TestService svc(tls ? Scheme::Https : Scheme::Http, dir);
        // Overwrites any earlier value so that the client checks the service's certificate against
        // the test CA; the variable stays set after this benchmark.
        if (tls)
            ::setenv("PELLUMIN_CA_FILE", svc.caFile().c_str(), 1);
        svc.setReply("/php/check2.php",
                     Reply{.body = TestService::checkReply("1.7", "https://a/")});
        for (auto _ : state) {
            benchmark::DoNotOptimize(
                PostCheckRequest(svc.url("/php/check2.php"), {"cmd=check", "version=1.6"}));
            // Clears the recorded requests every 16 iterations so that the list does not grow with
            // the iteration count.
            if (state.iterations() % 16 == 0)
                svc.clearRequests();
        }
    }
    std::filesystem::remove_all(dir);
}
// Arg 0 posts over plain HTTP, 1 over HTTPS.
BENCHMARK(BM_PostToLocalService)->Arg(0)->Arg(1)->ArgNames({"tls"})->Unit(benchmark::kMillisecond);

} // namespace
