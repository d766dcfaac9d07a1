/*
 * Runs the update check on a detached thread. Start counts the thread in a shared record and
 * registers an exit handler. Execute opens the settings store and restores the saved download
 * address and ShowUpdate setting. requestAndReply then posts the request, validates the reply
 * lines and writes the results to the shared globals and the store. CheckFinished is cleared at
 * Execute's start and set at its very end, after every other result. The free helpers hold the
 * rules requestAndReply applies to fields, replies, update decisions and notices.
 */
#include "check.h"
#include "settings.h"

#include <QDate>
#include <QLocale>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace pellumin::services {

std::atomic<bool> CheckFinished{false};
bool ShowUpdatePopup = false;
// Never destroyed: a check thread still running at exit may write them.
std::string &LatestVersion = *new std::string;
std::string &DownloadAddress = *new std::string;
std::int32_t ShowUpdateSetting = 0;

namespace {

struct Running {
    std::mutex m;
    std::condition_variable cv;
    int count = 0;
};
// Allocated once and never freed, so the exit handler and a detached thread finishing late can
// still lock it.
Running &running() {
    static Running *r = new Running;
    return *r;
}

// At exit, give a running check a moment to end before the libraries it uses are
// torn down; the client aborts its transfer once the process is leaving.
void waitAtExit() {
    AbortTransfers();
    Running &r = running();
    std::unique_lock lock(r.m);
    // Waits at most 3 s. AbortTransfers goes first so a post in progress fails quickly instead of
    // running out its time-outs.
    r.cv.wait_for(lock, std::chrono::seconds(3), [&] { return r.count == 0; });
}

std::string todayShortDate() {
    return QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat).toStdString();
}

} // namespace

std::string CheckServiceAddress(const std::string &host) {
    return host + "/php/check2.php";
}

FieldList CheckRequestFields(const std::string &appTitle, const std::string &appVersion) {
    return {"cmd=check",
            "appname=" + appTitle,
            "version=" + appVersion,
            "computername=" + GetComputerNameText(),
            "username=" + GetUserNameText(),
            "os=" + OsDescription(),
            "local=" + StartupLocaleName(),
            "guid=" + GetMachineGuid()};
}

bool IsValidCheckReply(const std::vector<std::string> &lines) {
    const std::string result = lines.size() > 3 ? TagValue(lines[3], "result") : std::string();
    return result == "0" || result == "1";
}

bool AnnouncesUpdate(const std::string &latestVersion, const std::string &appVersion,
                     std::int32_t showUpdateSetting) {
    if (latestVersion == appVersion)
        return false;
    std::string digits;
    for (const char c : latestVersion)
        if (c != '.')
            digits += c;
    std::int32_t ignored = 0;
    return TryStrToInt(digits, ignored) && showUpdateSetting == 1;
}

bool NoticeIsShown(const std::string &notice) {
    // Bytes are read unsigned, so UTF-8 bytes (0x80 and up) count as visible; only bytes up to
    // space do not.
    for (const unsigned char c : notice)
        if (c > ' ')
            return true;
    return false;
}

void TChecker::Start(CheckEnvironment env) {
    static std::once_flag once;
    std::call_once(once, [] {
        // Exit handlers run in reverse order: ours must come before the TLS library's.
        InitTransport();
        (void)StartupLocaleName();
        std::atexit(waitAtExit);
    });
    {
        Running &r = running();
        std::lock_guard lock(r.m);
        // Counted before the thread exists, so CheckRunning is true as soon as Start returns. done
        // undoes the count on the thread or, if creating the checker or thread throws, here before
        // rethrowing.
        ++r.count;
    }
    auto done = [] {
        Running &r = running();
        std::lock_guard lock(r.m);
        --r.count;
        r.cv.notify_all();
    };
    try {
        auto checker = std::make_unique<TChecker>(std::move(env));
        std::thread([c = std::move(checker), done] {
            try {
                c->Execute();
            } catch (...) {
                // As a thread class would: the body ends, nothing is reported.
            }
            done();
        }).detach();
    } catch (...) {
        done();
        throw;
    }
}

void TChecker::Execute() {
    // Cleared first so a reader that saw true from an earlier run waits again.
    CheckFinished.store(false, std::memory_order_relaxed);
    // The store stays open for the rest of the run; the menu command writes through it.
    SettingsStore = new TSettingsStore(SettingsKeyPath(env_.appTitle));
    // Not guarded: when this fails the check never finishes.
    SettingsStore->WriteString("InstalledVersion", env_.appVersion);
    try {
        const std::string url = SettingsStore->ReadString("CurrentURL");
        // The address saved by an earlier run is unscrambled here, so DownloadAddress has a value
        // even when this run gets no valid reply.
        if (!url.empty())
            DownloadAddress = UnscrambleText(url, ScrambleSeed);
    } catch (const std::exception &) {
    }
    try {
        ShowUpdateSetting = SettingsStore->ReadInteger("ShowUpdate", 1);
    } catch (const std::exception &) {
        ShowUpdateSetting = 1;
    }
    try {
        requestAndReply();
    } catch (...) {
        // Ends the exchange; what it had set stays set.
    }
    CheckFinished.store(true, std::memory_order_release);
}

void TChecker::requestAndReply() {
    const FieldList fields = CheckRequestFields(env_.appTitle, env_.appVersion);
    std::string reply;
    try {
        reply = PostWithFallback(PostKind::Check, env_.host, "/php/check2.php", fields);
    } catch (const TransportError &) {
        // A transport failure becomes an empty reply, which splits into no lines and fails the
        // validity test, ending the exchange quietly. Other exceptions reach Execute's catch-all.
        reply.clear();
    }
    const std::vector<std::string> lines = SplitReplyLines(reply);
    if (!IsValidCheckReply(lines))
        return;

    LatestVersion = TagValue(lines[0], "version");
    try {
        SettingsStore->WriteString("CurrentVersion", LatestVersion);
    } catch (const std::exception &) {
    }
    DownloadAddress = TagValue(lines[1], "url");
    try {
        SettingsStore->WriteString("CurrentURL", ScrambleText(DownloadAddress, ScrambleSeed));
    } catch (const std::exception &) {
    }

    const std::string notice = lines.size() > 5 ? TagValue(lines[5], "important") : std::string();
    // showNotice blocks this thread until dismissed, so CheckFinished stays false meanwhile.
    if (NoticeIsShown(notice) && env_.showNotice)
        env_.showNotice(notice);

    if (AnnouncesUpdate(LatestVersion, env_.appVersion, ShowUpdateSetting)) {
        try {
            // ShowUpdatePopup is set only after the date was written; a failed write leaves it
            // false.
            SettingsStore->WriteString("LastUpdateInform",
                                       env_.today ? env_.today() : todayShortDate());
            ShowUpdatePopup = true;
        } catch (const std::exception &) {
        }
    }
}

bool CheckRunning() {
    Running &r = running();
    std::lock_guard lock(r.m);
    return r.count > 0;
}

void ResetUpdateCheck() {
    CheckFinished.store(false);
    ShowUpdatePopup = false;
    LatestVersion.clear();
    DownloadAddress.clear();
    ShowUpdateSetting = 0;
    delete SettingsStore;
    SettingsStore = nullptr;
}

} // namespace pellumin::services
