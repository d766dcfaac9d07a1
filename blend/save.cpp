#include "save.h"
#include "writers.h"

#include "graphics/errors.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace pellumin::blend {

std::optional<SaveFormat> saveFormatForFileName(const std::string &fileName) {
    const std::size_t slash = fileName.find_last_of("/\\");
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || dot < nameStart)
        return std::nullopt;
    std::string ext = fileName.substr(dot);
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    if (ext == ".png")
        return SaveFormat::Png;
    if (ext == ".jpg")
        return SaveFormat::Jpeg;
    if (ext == ".bmp")
        return SaveFormat::Bmp;
    if (ext == ".tif")
        return SaveFormat::Tiff;
    return std::nullopt;
}

namespace {

std::string systemReason(int err) {
    return std::error_code(err, std::generic_category()).message();
}

[[noreturn]] void throwCreateError(const std::string &fileName, int err) {
    throw gfx::FileCreateError("Cannot create file \"" + fileName + "\". " + systemReason(err));
}

[[noreturn]] void throwWriteError(const std::string &fileName, int err) {
    throw gfx::FileWriteError("Cannot write file \"" + fileName + "\". " + systemReason(err));
}

// The permission bits a plain create would give a new file.
mode_t newFileMode() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return 0666 & ~mode_t(std::stoul(line.substr(6), nullptr, 8));
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

std::string folderOf(const std::string &fileName) {
    const std::size_t slash = fileName.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : fileName.substr(0, slash);
}

// Temporary files being written, removed by the signal handlers below if
// the process is interrupted (Ctrl+C, a service manager's SIGTERM): the target
// then stays as it was and nothing is left beside it. Fixed slots, so the
// handler touches no allocator and no lock.
struct CleanupSlot {
    std::atomic<int> state{0};
    char path[PATH_MAX];
};

class InterruptCleanup {
  public:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

    // Returns a slot index, or -1 when all are taken (the file is then only
    // removed on a normal failure, as before).
    static int arm(const std::string &path) {
        if (path.size() >= PATH_MAX)
            return -1;
        for (int i = 0; i < kSlots; ++i) {
            int expected = kFree;
            if (!slots_[i].state.compare_exchange_strong(expected, kFilling))
                continue;
            std::memcpy(slots_[i].path, path.c_str(), path.size() + 1);
            slots_[i].state.store(kArmed);
            install();
            return i;
        }
        return -1;
    }

    static void disarm(int slot) {
        if (slot < 0)
            return;
        slots_[slot].state.store(kFree);
        uninstall();
    }

  private:
    static constexpr int kSlots = 64;
    enum { kFree, kFilling, kArmed };
    static inline std::array<CleanupSlot, kSlots> slots_;
    static inline std::mutex installMutex_;
    static inline int users_ = 0;
    static inline struct sigaction previous_[std::size(kSignals)];

    static void onSignal(int sig) {
        for (CleanupSlot &s : slots_)
            if (s.state.load() == kArmed)
                ::unlink(s.path);
        // Then whatever would have happened without us (usually: terminate).
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            if (kSignals[i] == sig)
                ::sigaction(sig, &previous_[i], nullptr);
        ::raise(sig);
    }

    static void install() {
        std::lock_guard lock(installMutex_);
        if (users_++ > 0)
            return;
        struct sigaction sa {};
        sa.sa_handler = &onSignal;
        sigemptyset(&sa.sa_mask);
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            ::sigaction(kSignals[i], nullptr, &previous_[i]);
            // A signal the process ignores stays ignored.
            if (previous_[i].sa_handler != SIG_IGN)
                ::sigaction(kSignals[i], &sa, nullptr);
        }
    }

    static void uninstall() {
        std::lock_guard lock(installMutex_);
        if (--users_ > 0)
            return;
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            if (previous_[i].sa_handler != SIG_IGN)
                ::sigaction(kSignals[i], &previous_[i], nullptr);
    }
};

// Where a save really goes: the file a symbolic link points to (through any
// chain of links), so the link stays a link and its target gets the picture.
std::string resolveLinks(const std::string &fileName) {
    std::string path = fileName;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string target(std::size_t(PATH_MAX), '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0 || std::size_t(n) >= target.size())
            return path;
        target.resize(std::size_t(n));
        path = target.front() == '/' ? target : folderOf(path) + "/" + target;
    }
    throwCreateError(fileName, ELOOP);
}

// A file beside the target that takes the target's place only once it is
// complete, so a failed save never leaves a half-written or empty file behind.
class ReplacementFile {
  public:
    explicit ReplacementFile(const std::string &target)
        : target_(target), path_(resolveLinks(target)) {
        struct stat st {};
        const bool exists = ::stat(path_.c_str(), &st) == 0;
        // A file the user may not write stays as it is, as a plain create would.
        if (exists && ::faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0)
            throwCreateError(target, errno);
        const bool replacing = exists && S_ISREG(st.st_mode);
        const mode_t mode = replacing ? st.st_mode & 07777 : newFileMode();

        temp_.create(path_ + ".XXXXXX");
        if (temp_.fd < 0 && errno == ENAMETOOLONG)
            temp_.create(folderOf(path_) + "/.pellumin.XXXXXX");
        if (temp_.fd < 0)
            throwCreateError(target, errno);
        // The old file's owner and group where we may give them; the mode
        // after, since a change of owner may clear set-id bits.
        if (replacing && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
            ::fchown(temp_.fd, st.st_uid, st.st_gid) != 0)
            (void)!::fchown(temp_.fd, uid_t(-1), st.st_gid);
        if (::fchmod(temp_.fd, mode) != 0)
            fail(errno);
        buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize);
    }

    void write(const std::uint8_t *p, std::size_t n) {
        if (n >= kBufferSize) {
            flush();
            writeAll(p, n);
            return;
        }
        if (used_ + n > kBufferSize)
            flush();
        std::memcpy(buffer_.get() + used_, p, n);
        used_ += n;
    }

    void commit() {
        flush();
        if (::fsync(temp_.fd) != 0)
            fail(errno);
        const int fd = std::exchange(temp_.fd, -1);
        if (::close(fd) != 0)
            fail(errno);
        if (::rename(temp_.name.c_str(), path_.c_str()) != 0)
            throwCreateError(target_, errno);
        temp_.name.clear();
        // Make the new name itself durable; the data already is.
        const int dir = ::open(folderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }

  private:
    static constexpr std::size_t kBufferSize = 256 * 1024;

    // Closes and removes the temporary file unless it has been renamed.
    struct TempFile {
        int fd = -1;
        std::string name;
        int slot = -1;
        void create(std::string pattern) {
            // Blocked signals while the file comes into being: it is either
            // not there yet or known to the handler.
            sigset_t all, old;
            sigfillset(&all);
            ::pthread_sigmask(SIG_BLOCK, &all, &old);
            fd = ::mkostemp(pattern.data(), O_CLOEXEC);
            if (fd >= 0) {
                name = std::move(pattern);
                slot = InterruptCleanup::arm(name);
            }
            const int err = errno;
            ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
            errno = err;
        }
        TempFile() = default;
        TempFile(const TempFile &) = delete;
        TempFile &operator=(const TempFile &) = delete;
        ~TempFile() {
            if (fd >= 0)
                ::close(fd);
            if (!name.empty())
                ::unlink(name.c_str());
            InterruptCleanup::disarm(slot);
        }
    };

    [[noreturn]] void fail(int err) { throwWriteError(target_, err); }

    void flush() {
        writeAll(buffer_.get(), used_);
        used_ = 0;
    }

    void writeAll(const std::uint8_t *p, std::size_t n) {
        while (n > 0) {
            const ssize_t done = ::write(temp_.fd, p, n);
            if (done < 0) {
                if (errno == EINTR)
                    continue;
                fail(errno);
            }
            p += done;
            n -= std::size_t(done);
        }
    }

    std::string target_; // as the user named it, for messages
    std::string path_;   // the file really replaced
    TempFile temp_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t used_ = 0;
};

} // namespace

void SaveGraphicAs(const WorkBitmap *composite, SaveFormat format, const std::string &fileName) {
    if (composite == nullptr || composite->empty())
        throw NoCompositeError();
    checkEncodable(*composite);

    ReplacementFile file(fileName);
    const ByteSink sink = [&file](const std::uint8_t *p, std::size_t n) { file.write(p, n); };
    switch (format) {
    case SaveFormat::Bmp:
        writeBmp(*composite, sink);
        break;
    case SaveFormat::Jpeg:
        writeJpeg(*composite, sink);
        break;
    case SaveFormat::Tiff:
        writeTiff(*composite, sink);
        break;
    case SaveFormat::Png:
        writePng(*composite, sink);
        break;
    default:
        throw gfx::FileWriteError("Unknown picture format code " + std::to_string(int(format)));
    }
    file.commit();
}

} // namespace pellumin::blend
