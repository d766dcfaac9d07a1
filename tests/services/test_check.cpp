// The update check: its decisions, and whole checks against a local service.
#include "check.h"
#include "machine.h"
#include "settings.h"
#include "temp_env.h"
#include "testservice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

using namespace pellumin::services;
using pellumin::testing::Reply;
using pellumin::testing::Scheme;
using pellumin::testing::TempConfigHome;
using pellumin::testing::TestService;
using namespace std::chrono_literals;

namespace {
const char kTitle[] = "BRINDLEX - Pellumin";
}

// The reply counts as valid only when element 3 reads exactly <result>0</result> or
// <result>1</result>. A space, uppercase tags, the value 2, a reply cut to three lines or an empty
// reply all fail. Four lines are enough.
TEST(CheckDecision, ValidityMarkerIsLineThree) {
    // Pads the reply with empty lines and then resizes it. A count of 4 therefore keeps just the
    // marker line, and a count of 3 drops it.
    auto lines = [](std::string third, int count = 6) {
        std::vector<std::string> l{"<version>1.7</version>", "<url></url>", ""};
        l.push_back(std::move(third));
        while (int(l.size()) < count)
            l.push_back("");
        l.resize(std::size_t(count));
        return l;
    };
    struct Case {
        std::vector<std::string> reply;
        bool valid;
    } cases[] = {
        {lines("<result>0</result>"), true},     {lines("<result>1</result>"), true},
        {lines("<result>1</result>", 4), true},  {lines("<result>2</result>"), false},
        {lines("<result> 1</result>"), false},   {lines("<RESULT>1</RESULT>"), false},
        {lines("<result>1</result>", 3), false}, {{}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsValidCheckReply(c.reply), c.valid) << (c.reply.size() > 3 ? c.reply[3] : "");
}

// With ShowUpdate 1, a reported version that differs from 1.6 is announced when it is accepted as
// a number. Leading spaces, signs and the $, 0x and x prefixes pass; trailing text, a trailing
// space, an empty string and a value too long for an int do not. ShowUpdate 0 and 2 never
// announce.
TEST(CheckDecision, AnnouncesAnyOtherVersionThatReadsAsAnInteger) {
    struct Case {
        std::string reported;
        int showUpdate;
        bool announced;
    } cases[] = {
        {"1.7", 1, true},       {"1.6", 1, false},  {"1.5", 1, true}, // older too
        {"1.7 beta", 1, false}, {"", 1, false},     {"1.7", 0, false},  {"1.7", 2, false},
        {"$1.A", 1, true},      {"0x1.7", 1, true}, {"x17", 1, true},   {" 1.7", 1, true},
        {"1.7 ", 1, false},     {"-1.7", 1, true},  {"1.6.0", 1, true}, {"99999999999", 1, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AnnouncesUpdate(c.reported, "1.6", c.showUpdate), c.announced)
            << "'" << c.reported << "' with ShowUpdate " << c.showUpdate;
}

// A notice needs at least one character that is neither a blank nor a control character.
TEST(CheckDecision, NoticeNeedsMoreThanBlanks) {
    EXPECT_FALSE(NoticeIsShown(""));
    EXPECT_FALSE(NoticeIsShown("  \t\r\n\x01 "));
    EXPECT_TRUE(NoticeIsShown("  Read me  "));
    EXPECT_TRUE(NoticeIsShown("\xC2\xA0")); // a no-break space is not a control character
}

// OsReleasePrettyName strips the quotes from PRETTY_NAME and gives an empty string when the key is
// absent. FormatOsDescription takes the version and build from the kernel release (6.1.0 gives
// Version 6.1, Build 0) and falls back to Linux when no name is given.
TEST(MachineIdentity, ValuesHaveTheirForms) {
    EXPECT_EQ(
        OsReleasePrettyName("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
        "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(OsReleasePrettyName("NAME=x\n"), "");
    EXPECT_EQ(FormatOsDescription("Debian GNU/Linux 12 (bookworm)", "6.1.0-18-amd64", true),
              "Debian GNU/Linux 12 (bookworm) (Version 6.1, Build 0, 64-bit Edition)");
    EXPECT_EQ(FormatOsDescription("", "5.15.167.4-microsoft", false),
              "Linux (Version 5.15, Build 167, 32-bit Edition)");
    EXPECT_EQ(
        FormatWindowsOsDescription(WindowsOsName(10, 0, false, true, false), 0, 10, 0, 19045, true),
        "Windows 10 (Version 10.0, Build 19045, 64-bit Edition)");
    EXPECT_EQ(
        FormatWindowsOsDescription(WindowsOsName(5, 1, false, false, false), 3, 5, 1, 2600, false),
        "Windows XP Service Pack 3 (Version 5.1, Build 2600, 32-bit Edition)");
    // Version 5.2 maps to three names, depending on the flags: x64 gives XP, neither flag gives
    // Server 2003, and r2 gives Server 2003 R2. An unlisted 6.4 gives plain Windows.
    struct Name {
        unsigned major, minor;
        bool server, x64, r2;
        const char *name;
    } names[] = {{5, 2, false, true, false, "Windows XP"},
                 {5, 2, false, false, false, "Windows Server 2003"},
                 {5, 2, true, false, true, "Windows Server 2003 R2"},
                 {6, 1, false, true, false, "Windows 7"},
                 {6, 3, true, true, false, "Windows Server 2012 R2"},
                 {10, 0, true, true, false, "Windows Server 2016"},
                 {6, 4, false, true, false, "Windows"}};
    for (const Name &n : names)
        EXPECT_EQ(WindowsOsName(n.major, n.minor, n.server, n.x64, n.r2), n.name);
    // LocaleTag replaces the underscore with a hyphen and gives an empty string for C or for a
    // bare language.
    EXPECT_EQ(LocaleTag("tr_TR"), "tr-TR");
    EXPECT_EQ(LocaleTag("C"), "");
    EXPECT_EQ(LocaleTag("de"), "");

    // The derived value has the 36-character GUID layout and ignores a trailing newline. It never
    // contains the raw id, it differs for a different id, and it is empty for an empty id.
    const std::string raw = "0123456789abcdef0123456789abcdef";
    const std::string guid = MachineGuidFromId(raw + "\n");
    ASSERT_EQ(guid.size(), 36u);
    EXPECT_EQ(guid[8], '-');
    EXPECT_EQ(guid, MachineGuidFromId(raw));             // stable
    EXPECT_EQ(guid.find("01234567"), std::string::npos); // never the machine's own id
    EXPECT_NE(guid, MachineGuidFromId("fedcba9876543210fedcba9876543210"));
    EXPECT_EQ(MachineGuidFromId(""), "");

    // These values come from the machine running the test, so only their form is checked: at most
    // 15 characters and no dot.
    const std::string computer = GetComputerNameText();
    EXPECT_LE(computer.size(), 15u);
    EXPECT_EQ(computer.find('.'), std::string::npos);
    const std::string user = GetUserNameText();
    EXPECT_FALSE(user.empty());
    EXPECT_NE(OsDescription().find(" (Version "), std::string::npos);
}

namespace {

// Holds the global check results as they stand after one check has run.
struct Outcome {
    bool finished;
    bool popup;
    std::string latest, address;
    int showUpdate;
    std::vector<std::string> notices;
};

// Runs one whole check on this thread against `host`.
Outcome runCheck(const std::string &host) {
    // Clears the globals so each run starts fresh. A fixed today makes LastUpdateInform
    // predictable, and exceptions from Execute are swallowed so that a failed check still yields
    // an Outcome.
    ResetUpdateCheck();
    Outcome o{};
    CheckEnvironment env;
    env.appTitle = kTitle;
    env.appVersion = "1.6";
    env.host = host;
    env.showNotice = [&o](const std::string &n) { o.notices.push_back(n); };
    env.today = [] { return std::string("16.12.2026"); };
    TChecker checker(env);
    try {
        checker.Execute();
    } catch (const std::exception &) {
    }
    // CheckFinished is read with acquire before the plain globals that follow it.
    o.finished = CheckFinished.load(std::memory_order_acquire);
    o.popup = ShowUpdatePopup;
    o.latest = LatestVersion;
    o.address = DownloadAddress;
    o.showUpdate = ShowUpdateSetting;
    return o;
}

// Reads from the settings under kTitle's key path, which lives inside the TempConfigHome folder.
std::string stored(const std::string &name) {
    return TSettingsStore(SettingsKeyPath(kTitle)).ReadString(name);
}

} // namespace

// The TLS service is trusted through PELLUMIN_CA_FILE. The notice arrives untrimmed, CurrentURL is
// stored scrambled, and exactly one request carries the form fields.
TEST(Check, SendsTheEightFieldsAndRecordsAValidReply) {
    TempConfigHome home;
    TestService svc(Scheme::Https, home.path);
    ::setenv("PELLUMIN_CA_FILE", svc.caFile().c_str(), 1);
    svc.setReply("/php/check2.php",
                 Reply{.body = TestService::checkReply("1.7", "https://brindlex.example/get", "1",
                                                       "  Read <b>me</b>  ")});
    const Outcome o = runCheck(svc.host());

    EXPECT_TRUE(o.finished);
    EXPECT_TRUE(o.popup);
    EXPECT_EQ(o.latest, "1.7");
    EXPECT_EQ(o.address, "https://brindlex.example/get");
    EXPECT_EQ(o.showUpdate, 1);
    EXPECT_EQ(o.notices, std::vector<std::string>{"  Read <b>me</b>  "});
    EXPECT_EQ(stored("InstalledVersion"), "1.6");
    EXPECT_EQ(stored("CurrentVersion"), "1.7");
    EXPECT_EQ(stored("CurrentURL"), ScrambleText("https://brindlex.example/get", ScrambleSeed));
    EXPECT_EQ(stored("LastUpdateInform"), "16.12.2026");

    const auto got = svc.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].path, "/php/check2.php");
    EXPECT_EQ(got[0].header("Connection"), "close");
    const auto fields = got[0].formFields();
    // Comparing a vector of pairs checks the field order as well as the field values.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"cmd", "check"},
        {"appname", kTitle},
        {"version", "1.6"},
        {"computername", GetComputerNameText()},
        {"username", GetUserNameText()},
        {"os", OsDescription()},
        {"local", StartupLocaleName()},
        {"guid", GetMachineGuid()}};
    EXPECT_EQ(fields, expected);
}

TEST(Check, RepliesThatAnnounceNothingOrAreNotValid) {
    TempConfigHome home;
    TestService svc(Scheme::Https, home.path);
    ::setenv("PELLUMIN_CA_FILE", svc.caFile().c_str(), 1);
    struct Case {
        const char *name;
        const char *showUpdate; // stored before the check; nullptr: none
        Reply reply;
        bool recorded; // CurrentVersion and CurrentURL written
        std::string latest, address;
        int showUpdateSetting;
        std::size_t notices;
    } cases[] = {
        {"same version", nullptr,
         Reply{.body = TestService::checkReply("1.6", "https://a/", "0", " \t ")}, true, "1.6",
         "https://a/", 1, 0},
        {"beta", nullptr, Reply{.body = TestService::checkReply("1.7 beta", "")}, true, "1.7 beta",
         "", 1, 0},
        {"empty version", nullptr, Reply{.body = TestService::checkReply("", "")}, true, "", "", 1,
         0},
        {"notifications off", "0", Reply{.body = TestService::checkReply("1.7", "https://a/")},
         true, "1.7", "https://a/", 0, 0},
        {"ShowUpdate 2", "2", Reply{.body = TestService::checkReply("1.7", "https://a/")}, true,
         "1.7", "https://a/", 2, 0},
        {"four lines, LF only", nullptr,
         Reply{.body = "<version>1.6</version>\n<url>https://b/</url>\n\n<result>0</result>"}, true,
         "1.6", "https://b/", 1, 0},
        {"404 page", nullptr,
         Reply{.status = 404,
               .body = "<html>\r\n<body>\r\n<h1>Not Found</h1>\r\n</body>\r\n"
                       "</html>\r\n<p>x</p>\r\n",
               .contentType = "text/html"},
         false, "", "https://old/", 1, 0},
        {"result 2", nullptr, Reply{.body = TestService::checkReply("1.7", "https://a/", "2")},
         false, "", "https://old/", 1, 0},
        {"three lines", nullptr, Reply{.body = "<version>1.7</version>\r\n<url></url>\r\n\r\n"},
         false, "", "https://old/", 1, 0},
    };
    // Each case first writes old markers, so the test can tell which values the check overwrote.
    // Valid replies record the version and URL, while invalid ones leave old in storage but still
    // report the old address. No case raises a popup, so LastUpdateInform stays never.
    for (const Case &c : cases) {
        TSettingsStore prior(SettingsKeyPath(kTitle));
        prior.WriteString("CurrentVersion", "old");
        prior.WriteString("CurrentURL", ScrambleText("https://old/", ScrambleSeed));
        prior.WriteString("LastUpdateInform", "never");
        // An empty ShowUpdate, like a missing one, yields the setting 1 in these cases.
        prior.WriteString("ShowUpdate", c.showUpdate ? c.showUpdate : "");
        svc.setReply("/php/check2.php", c.reply);

        const Outcome o = runCheck(svc.host());
        EXPECT_TRUE(o.finished) << c.name;
        EXPECT_FALSE(o.popup) << c.name;
        EXPECT_EQ(o.latest, c.latest) << c.name;
        EXPECT_EQ(o.address, c.address) << c.name;
        EXPECT_EQ(o.showUpdate, c.showUpdateSetting) << c.name;
        EXPECT_EQ(o.notices.size(), c.notices) << c.name;
        EXPECT_EQ(stored("CurrentVersion"), c.recorded ? c.latest : "old") << c.name;
        EXPECT_EQ(UnscrambleText(stored("CurrentURL"), ScrambleSeed),
                  c.recorded ? c.address : "https://old/")
            << c.name;
        EXPECT_EQ(stored("LastUpdateInform"), "never") << c.name;
    }
}

TEST(Check, UnreachableServiceFinishesQuietly) {
    TempConfigHome home;
    // Destroying the service at the end of the inner scope leaves a port with no listener, and the
    // check must give up on it within 7 seconds.
    int port;
    {
        TestService gone(Scheme::Http);
        port = gone.port();
    }
    ::setenv("PELLUMIN_ALLOW_HTTP", "1", 1);
    const auto t0 = std::chrono::steady_clock::now();
    const Outcome o = runCheck("127.0.0.1:" + std::to_string(port));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 7s);
    EXPECT_TRUE(o.finished);
    EXPECT_FALSE(o.popup);
    EXPECT_EQ(o.latest, "");
    EXPECT_EQ(o.showUpdate, 1);
    // InstalledVersion is written even though the request fails.
    EXPECT_EQ(stored("InstalledVersion"), "1.6");
    EXPECT_EQ(stored("CurrentVersion"), "");
}

TEST(Check, PlainHttpServiceIsUsedOnlyWhenAllowed) {
    TempConfigHome home;
    TestService svc(Scheme::Http);
    svc.setReply("/php/check2.php", Reply{.body = TestService::checkReply("1.7", "http://a/")});

    // Without PELLUMIN_ALLOW_HTTP, an http host is refused before any request is sent.
    const Outcome refused = runCheck(svc.host());
    EXPECT_TRUE(refused.finished);
    EXPECT_EQ(refused.latest, "");
    EXPECT_TRUE(svc.requests().empty()); // the fields never went out in the clear

    ::setenv("PELLUMIN_ALLOW_HTTP", "1", 1);
    const Outcome allowed = runCheck(svc.host());
    EXPECT_TRUE(allowed.finished);
    EXPECT_EQ(allowed.latest, "1.7");
    EXPECT_TRUE(allowed.popup);
    EXPECT_EQ(svc.requests().size(), 1u);
}

TEST(Check, FailedInstalledVersionWriteLeavesTheCheckUnfinished) {
    TempConfigHome home;
    // A file named pellumin sits where the settings folder would go, which makes the
    // InstalledVersion write fail. Since no request is then sent, that write comes before the
    // request.
    std::ofstream(home.path + "/pellumin") << "in the way";
    TestService svc(Scheme::Http);
    ::setenv("PELLUMIN_ALLOW_HTTP", "1", 1);
    svc.setReply("/php/check2.php", Reply{.body = TestService::checkReply("1.7", "http://a/")});
    const Outcome o = runCheck(svc.host());
    EXPECT_FALSE(o.finished);
    EXPECT_FALSE(o.popup);
    EXPECT_TRUE(svc.requests().empty());
}

TEST(Check, StartedThreadPublishesItsResults) {
    TempConfigHome home;
    TestService svc(Scheme::Https, home.path);
    ::setenv("PELLUMIN_CA_FILE", svc.caFile().c_str(), 1);
    svc.setReply("/php/check2.php", Reply{.body = TestService::checkReply("2.0", "https://c/")});
    ResetUpdateCheck();
    CheckEnvironment env;
    env.appTitle = kTitle;
    env.appVersion = "1.6";
    env.host = svc.host();
    // Start runs the check on another thread. The test waits up to 500 times 20 ms (10 s) for the
    // results, then up to 250 times 20 ms (5 s) for the thread to stop. No today is set here, so
    // the stored date is only checked for being non-empty.
    TChecker::Start(env);
    for (int i = 0; i < 500 && !CheckFinished.load(std::memory_order_acquire); ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(CheckFinished.load(std::memory_order_acquire));
    EXPECT_EQ(LatestVersion, "2.0");
    EXPECT_EQ(DownloadAddress, "https://c/");
    EXPECT_TRUE(ShowUpdatePopup);
    EXPECT_FALSE(stored("LastUpdateInform").empty()); // today, in the user's format
    for (int i = 0; i < 250 && CheckRunning(); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(CheckRunning());
}
