#pragma once
// The update check: once per run, on its own thread, asks the vendor's update service
// which version is current, records the answer in the settings store, shows the
// vendor's notice and decides whether a new version is announced.
#include "client.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pellumin::services {

// Results, written by the check thread. Read the others only after CheckFinished has
// been seen true (it is stored last, with release ordering; load it with acquire).
extern std::atomic<bool> CheckFinished;
extern bool ShowUpdatePopup;
extern std::string &LatestVersion;
extern std::string &DownloadAddress;
extern std::int32_t ShowUpdateSetting;

// What the check needs from the program around it.
struct CheckEnvironment {
    std::string appTitle;   // AppTitle
    std::string appVersion; // AppVersionText
    std::string host;       // the vendor's web host, "host[:port]"
    // Shows the vendor's notice and returns once the user has dismissed it. Called on
    // the check thread; the user interface hops to its own thread.
    std::function<void(const std::string &notice)> showNotice;
    // Today in the user's short date format; empty: the system locale's.
    std::function<std::string()> today;
};

// The check thread. Start() runs Execute on a new thread that frees the checker when
// Execute returns.
class TChecker {
  public:
    static void Start(CheckEnvironment env);
    explicit TChecker(CheckEnvironment env) : env_(std::move(env)) {}
    void Execute();

  private:
    void requestAndReply();
    CheckEnvironment env_;
};

// "host/php/check2.php": the service's address without its scheme.
std::string CheckServiceAddress(const std::string &host);
// The request's eight fields in order.
FieldList CheckRequestFields(const std::string &appTitle, const std::string &appVersion);
// Line 3 carries <result>0</result> or <result>1</result>.
bool IsValidCheckReply(const std::vector<std::string> &lines);
// The update decision for a reported version (dots removed, integer test).
bool AnnouncesUpdate(const std::string &latestVersion, const std::string &appVersion,
                     std::int32_t showUpdateSetting);
// True when the notice has more than blanks and control characters.
bool NoticeIsShown(const std::string &notice);

// True while a check thread is running.
bool CheckRunning();
// Puts every result back to its start value and forgets the store. For tests; no
// check may be running.
void ResetUpdateCheck();

} // namespace pellumin::services
