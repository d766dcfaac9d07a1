/*
 * Puts one overlay onto many base pictures. The arguments are parsed, and every output name is
 * checked against the other outputs and against the inputs before anything is written. Then the
 * output folder is made, and the overlay is decoded once and drawn over white. A pool of worker
 * threads takes base indices from a shared atomic counter, and each worker composes and saves one
 * picture at a time. StopSignals must exist before any worker so that the workers inherit its
 * blocked signal set, and a signal then only keeps new pictures from starting; Reporter serialises
 * all stderr output around a single progress line.
 */
#include "batch.h"

#include "common.h"
#include "rebuild.h"
#include "save.h"

#include "graphics/container.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace pellumin::compose {

namespace {

namespace fs = std::filesystem;

// Highest count -j accepts; runBatch also caps the worker count at the number of bases.
constexpr int kMaxJobs = 256;

// The parsed command line plus the planned output names; planOutputs fills outputs index for index
// with bases.
struct BatchOptions {
    std::string overlay;
    std::string outDir;
    blend::SaveFormat format = blend::SaveFormat::Png;
    std::string extension = "png";
    Placement placement;
    int jobs = 0; // 0: one per core
    bool quiet = false;
    std::vector<std::string> bases;
    std::vector<std::string> outputs; // one per base
};

// Every word that is not an option is a base. Options only fill optionals while parsing; whether
// --overlay and --out-dir are present is checked after the loop, so their order on the command
// line does not matter. The format is png unless --format says otherwise.
BatchOptions parseBatchArguments(int argc, char **argv) {
    BatchOptions o;
    std::optional<std::string> overlay, outDir, format;
    bool jobsSeen = false;
    Arguments args(argc, argv);
    while (args.next()) {
        const std::string_view arg = args.current();
        if (!args.isOption()) {
            o.bases.emplace_back(arg);
            continue;
        }
        if (arg == "--overlay") {
            args.text(overlay, "a name");
        } else if (arg == "--out-dir") {
            args.text(outDir, "a name");
        } else if (arg == "--format") {
            args.text(format, "a name");
        } else if (arg == "-j") {
            o.jobs = args.number(jobsSeen, 1, kMaxJobs);
        } else if (arg == "--quiet") {
            o.quiet = true;
        } else if (arg == "-o") {
            throw UsageError{"-o names one output; with --overlay the outputs go to --out-dir"};
        } else if (!args.placement(o.placement)) {
            throw UsageError{"unknown option " + std::string(arg)};
        }
    }
    if (!overlay)
        throw UsageError{"--overlay OVERLAY is missing"};
    if (!outDir)
        throw UsageError{"--out-dir DIR is missing"};
    if (o.bases.empty())
        throw UsageError{"BASE is missing: name at least one picture"};
    o.overlay = *overlay;
    o.outDir = *outDir;
    // The name must map to a save format through a dotted file name and also be one of the four
    // short names, so any other spelling the lookup accepts is still refused; the name as given
    // becomes the output extension.
    if (format) {
        const std::optional<blend::SaveFormat> f = blend::saveFormatForFileName("." + *format);
        if (!f || (*format != "png" && *format != "jpg" && *format != "tif" && *format != "bmp"))
            throw UsageError{"--format takes png, jpg, tif or bmp, not \"" + *format + "\""};
        o.format = *f;
        o.extension = *format;
    }
    return o;
}

// A file's identity on disk, device plus inode; the defaulted <=> lets it key a std::map, and two
// hard links to one file compare equal.
struct FileId {
    dev_t dev;
    ino_t ino;
    auto operator<=>(const FileId &) const = default;
};

// Empty when stat fails, as for an output that does not exist yet; stat follows symbolic links, so
// a link and its target share an id.
std::optional<FileId> fileId(const std::string &name) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0)
        return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// Key for comparing names that may refer to files not yet created: absolute and weakly canonical,
// so a.png and ./a.png give the same key; when ec reports an error, the lexically normal form of
// the name as given is used instead.
std::string sameFileKey(const std::string &name) {
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(fs::absolute(name, ec), ec);
    return ec ? fs::path(name).lexically_normal().string() : p.string();
}

// Output names, checked before anything is written: no two bases may share one,
// and none may replace an input.
void planOutputs(BatchOptions &o) {
    // Outputs are keyed by stem plus extension alone because all of them go to one folder, e.g.
    // bases a/x.jpg and b/x.png both give x.png, and the second is refused.
    std::map<std::string, std::size_t> byName;
    for (std::size_t i = 0; i < o.bases.size(); ++i) {
        const fs::path name = fs::path(o.bases[i]).filename();
        // A name such as "dir/" has an empty filename(), and "." or ".." gives no stem to name an
        // output after.
        if (name.empty() || name == "." || name == "..")
            throw UsageError{"\"" + o.bases[i] + "\" does not name a file"};
        const std::string stem = name.stem().string();
        const std::string out = (fs::path(o.outDir) / (stem + "." + o.extension)).string();
        const auto [it, added] = byName.emplace(stem + "." + o.extension, i);
        if (!added)
            throw UsageError{"\"" + o.bases[it->second] + "\" and \"" + o.bases[i] +
                             "\" would both be written to \"" + out + "\""};
        o.outputs.push_back(out);
    }

    // The overlay counts as an input, so no output may overwrite it either.
    std::vector<std::string> inputs = o.bases;
    inputs.push_back(o.overlay);
    // The same file by identity (links) or by name (a file not there yet).
    std::map<FileId, std::string> byId;
    std::map<std::string, std::string> byPath;
    // emplace keeps the first name for a repeated key, so a clash message names the input listed
    // first.
    for (const std::string &in : inputs) {
        if (const std::optional<FileId> id = fileId(in))
            byId.emplace(*id, in);
        byPath.emplace(sameFileKey(in), in);
    }
    // A clash is the same existing file by device and inode, which catches hard links, or the same
    // name key, which catches outputs not yet on disk.
    for (const std::string &out : o.outputs) {
        const std::optional<FileId> id = fileId(out);
        const auto sameId = id ? byId.find(*id) : byId.end();
        const auto samePath = byPath.find(sameFileKey(out));
        if (sameId != byId.end() || samePath != byPath.end())
            throw UsageError{"\"" + out + "\" would replace the input \"" +
                             (sameId != byId.end() ? sameId->second : samePath->second) + "\""};
    }
}

// CPUs this process may run on according to its affinity mask, which can be fewer than the machine
// has; hardware_concurrency is the fallback, raised to 1 because it may return 0.
int coreCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

// Set by SIGINT, SIGTERM or SIGHUP: start no more pictures.
std::atomic<int> stopSignal{0};

// Takes Ctrl+C, SIGTERM and SIGHUP away from every thread of the batch while
// alive and turns them into stopSignal, so that the pictures in flight are
// finished and renamed into place whatever handler a save may install. Made
// before any other thread, which then inherits the blocked set.
class StopSignals {
  public:
    // The signals are blocked before the watcher starts, so the watcher and every later thread
    // inherit the mask and the signals stay pending for sigtimedwait rather than running a
    // handler; previous_ keeps the old mask for the destructor.
    StopSignals() {
        sigemptyset(&set_);
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&set_, s);
        ::pthread_sigmask(SIG_BLOCK, &set_, &previous_);
        watcher_ = std::thread([this] {
            // sigtimedwait returns at least every 100 ms, so the loop sees done_ and the
            // destructor's join does not wait long.
            const timespec tick{0, 100'000'000};
            while (!done_.load()) {
                const int s = ::sigtimedwait(&set_, nullptr, &tick);
                // Only the first signal seen is kept; runBatch turns it into exit status 128 plus
                // its number.
                if (s > 0 && stopSignal.load() == 0)
                    stopSignal.store(s);
            }
        });
    }
    // The watcher is stopped and joined before the old mask is restored; a signal still pending
    // then is delivered under whatever disposition the process has at that point.
    ~StopSignals() {
        done_.store(true);
        watcher_.join();
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

  private:
    sigset_t set_{}, previous_{};
    std::atomic<bool> done_{false};
    std::thread watcher_;
};

// Everything written to stderr while the batch runs goes through here, so that
// messages never land in the middle of the progress line.
class Reporter {
  public:
    // progress enables the live line; runBatch enables it only when stderr is a terminal and
    // --quiet was not given.
    Reporter(std::size_t total, bool progress) : total_(total), progress_(progress) {
        start_ = Clock::now();
    }

    // Keeps only the file name of the most recently started picture, whichever worker started it.
    void started(const std::string &output) {
        std::lock_guard lock(mutex_);
        current_ = fs::path(output).filename().string();
    }

    // done_ counts every picture and is split into written_ and failed_; failAll calls this once
    // per base to count them all as failed.
    void finished(bool ok) {
        std::lock_guard lock(mutex_);
        ++done_;
        (ok ? written_ : failed_)++;
    }

    // The progress line is cleared first so the message starts at column 0; the next redraw draws
    // the line again.
    void message(const std::string &text) {
        std::lock_guard lock(mutex_);
        clearLine();
        std::cerr << text << '\n' << std::flush;
    }

    // Skips when progress is off, or when a line is shown, pictures remain and the last draw was
    // under 100 ms ago; once done_ reaches total_ the limit no longer applies.
    void redraw() {
        std::lock_guard lock(mutex_);
        const Clock::time_point now = Clock::now();
        // Ten redraws a second are plenty, however fast pictures finish; the
        // last state is always shown.
        if (!progress_ ||
            (shown_ && done_ < total_ && now - lastDraw_ < std::chrono::milliseconds(100)))
            return;
        lastDraw_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        std::string line = std::to_string(done_) + "/" + std::to_string(total_);
        // The rate is measured since the Reporter was made, and the time left assumes it holds: 30
        // of 100 done in 10 s gives 3.0 pictures/s and 23 s left.
        if (done_ > 0 && seconds > 0) {
            const double rate = double(done_) / seconds;
            char text[64];
            std::snprintf(text, sizeof text, ", %.1f pictures/s, %.0f s left", rate,
                          double(total_ - done_) / rate);
            line += text;
        }
        if (!current_.empty())
            line += ", " + current_;
        // The line is cut to one less than the terminal width so it never wraps; nothing is cut
        // when the ioctl fails or reports a width of 0 or 1.
        winsize ws{};
        if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 &&
            line.size() >= ws.ws_col)
            line.resize(ws.ws_col - 1);
        // \r returns to column 0, and ESC [K erases whatever a longer previous line left behind.
        std::cerr << '\r' << line << "\x1b[K" << std::flush;
        shown_ = true;
    }

    // Clears the progress line and prints "N written, M failed".
    void summary() {
        std::lock_guard lock(mutex_);
        clearLine();
        std::cerr << written_ << " written, " << failed_ << " failed\n" << std::flush;
    }

    std::size_t failed() const {
        std::lock_guard lock(mutex_);
        return failed_;
    }

  private:
    using Clock = std::chrono::steady_clock;

    // Runs with mutex_ already held by the caller.
    void clearLine() {
        if (shown_)
            std::cerr << "\r\x1b[K";
        shown_ = false;
    }

    // mutable so that the const failed() can lock it.
    mutable std::mutex mutex_;
    const std::size_t total_;
    const bool progress_;
    bool shown_ = false;
    Clock::time_point start_, lastDraw_;
    std::size_t done_ = 0, written_ = 0, failed_ = 0;
    std::string current_;
};

// Every worker's Compositor gets the same scaled_ object. next_ hands out base indices, and
// ended_, guarded by mutex_, counts workers that have left work(); run waits for that count.
class Batch {
  public:
    Batch(const BatchOptions &o, const gfx::Picture &overlay, Reporter &reporter,
          const gfx::TextFonts *fonts)
        : o_(o), overlay_(overlay), reporter_(reporter), fonts_(fonts),
          scaled_(std::make_shared<blend::SharedScaledOverlays>()) {}

    // Runs the workers; returns once every started picture is finished.
    void run(int jobs) {
        std::vector<std::thread> workers;
        try {
            for (int i = 0; i < jobs; ++i)
                workers.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
            // Fewer threads than asked for still do the whole job.
            if (workers.empty())
                throw;
        }
        // Compared with the threads actually made, not with jobs, so a short start does not leave
        // run waiting forever.
        const int started = int(workers.size());
        std::unique_lock lock(mutex_);
        bool told = false;
        // The loop wakes on a worker's notify or after 200 ms at the latest, to redraw and to
        // notice a stop; mutex_ is released around the reporter calls so finishing workers are not
        // held up.
        while (ended_ < started) {
            lock.unlock();
            reporter_.redraw();
            if (stopSignal.load() && !told) {
                reporter_.message("pellumin-compose: stopping after the pictures in flight");
                told = true;
            }
            lock.lock();
            changed_.wait_for(lock, std::chrono::milliseconds(200));
        }
        lock.unlock();
        for (std::thread &t : workers)
            t.join();
        // Draws the final state; when every picture is done, the 100 ms limit does not apply.
        reporter_.redraw();
    }

    // Every worker increments next_ once more past the end, so it can exceed the base count; the
    // min keeps the difference from wrapping below zero.
    std::size_t notStarted() const {
        return o_.bases.size() - std::min(next_.load(), o_.bases.size());
    }

  private:
    void work() {
        // Each worker keeps its composite buffer from picture to picture, so
        // memory stays that of the pictures in flight.
        blend::Compositor compositor(scaled_);
        for (;;) {
            // Checked before an index is taken, so every index taken is a picture started, which
            // notStarted relies on.
            if (stopSignal.load())
                break;
            const std::size_t i = next_++;
            if (i >= o_.bases.size())
                break;
            reporter_.started(o_.outputs[i]);
            const bool ok = one(compositor, i);
            reporter_.finished(ok);
            // Lets run redraw the progress line without waiting out its 200 ms.
            changed_.notify_all();
        }
        {
            std::lock_guard lock(mutex_);
            // Changed under mutex_, so run cannot test ended_ and then sleep through this
            // increment.
            ++ended_;
        }
        changed_.notify_all();
    }

    // Loads, composites and saves base i. Any exception becomes a message and false, so one bad
    // picture never stops the others; a null composite is also a failure.
    bool one(blend::Compositor &compositor, std::size_t i) {
        try {
            const gfx::Picture base = gfx::loadPictureFile(o_.bases[i], fonts_);
            const std::shared_ptr<const blend::WorkBitmap> composite =
                compositor.rebuild(blendInputs(o_.placement, base, overlay_));
            if (!composite) {
                reporter_.message(o_.bases[i] + ": " + kNoCompositeText);
                return false;
            }
            blend::SaveGraphicAs(composite.get(), o_.format, o_.outputs[i]);
            return true;
        } catch (const std::exception &e) {
            reporter_.message(o_.bases[i] + ": " + errorText(e));
        } catch (...) {
            reporter_.message(o_.bases[i] + ": Unknown error.");
        }
        return false;
    }

    // References to runBatch's locals, which outlive the Batch.
    const BatchOptions &o_;
    const gfx::Picture &overlay_;
    Reporter &reporter_;
    const gfx::TextFonts *fonts_;
    std::shared_ptr<blend::SharedScaledOverlays> scaled_;
    std::atomic<std::size_t> next_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    int ended_ = 0; // workers that have run out of pictures or were stopped
};

} // namespace

// Only --overlay or --out-dir selects the batch form. When takesValue accepts a word, the word
// after it is skipped, so a value spelt like one of them does not count; scanning stops at --.
bool isBatch(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--")
            break;
        if (arg == "--overlay" || arg == "--out-dir")
            return true;
        if (takesValue(arg))
            ++i;
    }
    return false;
}

// Usage errors return before any thread starts or any file is touched; the pixel limit is set
// before any picture is loaded.
int runBatch(int argc, char **argv, const char *usageText) {
    BatchOptions o;
    try {
        o = parseBatchArguments(argc, argv);
        planOutputs(o);
    } catch (const UsageError &e) {
        return usageError(e, usageText);
    }
    gfx::setPixelLimit(std::uint64_t(o.placement.maxPixels));

    // Declared before reporter and batch, so it is destroyed after them and the mask is restored
    // only once the workers are joined.
    const StopSignals catchStop; // before any other thread
    Reporter reporter(o.bases.size(), !o.quiet && ::isatty(STDERR_FILENO));
    // Counts every base as failed, so the summary reads 0 written and N failed.
    auto failAll = [&](const std::string &text) {
        reporter.message(text);
        for (std::size_t i = 0; i < o.bases.size(); ++i)
            reporter.finished(false);
        reporter.summary();
        return kFailed;
    };

    std::error_code ec;
    fs::create_directories(o.outDir, ec);
    // The is_directory check also catches a path that exists but is not a folder.
    if (ec || !fs::is_directory(o.outDir))
        return failAll("Cannot create folder \"" + o.outDir + "\". " +
                       (ec ? ec.message() : std::string("Not a directory")) + ".");

    std::vector<std::string> files = o.bases;
    files.push_back(o.overlay);
    // fonts.get() is passed to every load, the overlay's and each worker's.
    const MetafileFonts fonts(files); // before the workers

    // The overlay is decoded and drawn over white once for every base.
    std::optional<gfx::Picture> overlay;
    try {
        overlay.emplace(gfx::loadPictureFile(o.overlay, fonts.get()));
        overlay->onWhite();
    } catch (const std::exception &e) {
        return failAll(o.overlay + ": " + errorText(e));
    }

    // -j or the core count, never more than the bases: 8 cores and 3 bases start 3 workers.
    const int jobs = int(std::min<std::size_t>(
        o.jobs > 0 ? std::size_t(o.jobs) : std::size_t(coreCount()), o.bases.size()));
    Batch batch(o, *overlay, reporter, fonts.get());
    batch.run(jobs);

    // A stop exits with 128 plus the signal, e.g. 130 for SIGINT (2), even when every started
    // picture was written.
    const int stopped = stopSignal.load();
    if (stopped) {
        const std::size_t left = batch.notStarted();
        reporter.message("pellumin-compose: stopped; " + std::to_string(left) +
                         (left == 1 ? " picture was" : " pictures were") + " not started");
    }
    reporter.summary();
    if (stopped)
        return 128 + stopped;
    // Without a stop, a single failed picture makes the whole run kFailed.
    return reporter.failed() == 0 ? kWritten : kFailed;
}

} // namespace pellumin::compose
