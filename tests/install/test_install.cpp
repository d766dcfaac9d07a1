// cmake --install into a temporary prefix, then the installed tree as a desktop sees it.
#include "ui/about.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// The reverse-DNS id that names the desktop entry, the metainfo file and every icon.
const QString kAppId = QStringLiteral("example.brindlex.Pellumin");

// exitCode is -1 when the process never started, timed out or crashed, and err then holds a
// message from run itself.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// An empty env falls back to the system environment, so passing an explicitly emptied environment
// does the same.
Run run(const QString &program, const QStringList &args, const QProcessEnvironment &env = {}) {
    QProcess p;
    p.setProcessEnvironment(env.isEmpty() ? QProcessEnvironment::systemEnvironment() : env);
    p.start(program, args);
    Run r;
    if (!p.waitForStarted(10000)) {
        r.err = "cannot start " + program.toUtf8();
        return r;
    }
    // Closing stdin gives the child end-of-file, so a tool that reads input cannot wait forever.
    p.closeWriteChannel();
    // On timeout the child is killed and reaped before the failure is reported.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        r.err = program.toUtf8() + " did not finish";
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Returns an empty string when name is not on PATH; callers fail with the package that provides
// it.
QString tool(const char *name) {
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

} // namespace

class TestInstall : public QObject {
    Q_OBJECT

    QTemporaryDir prefix_;
    // Maps a path relative to the install prefix to its full path.
    QString at(const QString &relative) const { return prefix_.filePath(relative); }

  private slots:
    // Runs once before all tests. DESTDIR is removed so that cmake installs into prefix_ itself
    // rather than under DESTDIR.
    void initTestCase() {
        QVERIFY(prefix_.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DESTDIR"));
        const Run r = run(QStringLiteral(PELLUMIN_CMAKE),
                          {"--install", PELLUMIN_BUILD_DIR, "--prefix", prefix_.path()}, env);
        QVERIFY2(r.exitCode == 0, r.err.constData());
    }

    // One row per file the install must provide.
    void filesInPlace_data() {
        QTest::addColumn<QString>("path");
        for (const char *p :
             {"bin/pellumin", "bin/pellumin-compose", "share/pellumin/license.txt",
              "share/applications/example.brindlex.Pellumin.desktop",
              "share/metainfo/example.brindlex.Pellumin.metainfo.xml",
              "share/icons/hicolor/scalable/apps/example.brindlex.Pellumin.svg",
              "share/man/man1/pellumin.1.gz", "share/man/man1/pellumin-compose.1.gz",
              "share/bash-completion/completions/pellumin-compose"})
            QTest::newRow(p) << QString::fromLatin1(p);
    }

    void filesInPlace() {
        QFETCH(QString, path);
        QVERIFY2(QFileInfo(at(path)).isFile(), qPrintable(path));
        // Installed programs must also be executable.
        if (path.startsWith("bin/"))
            QVERIFY(QFileInfo(at(path)).isExecutable());
    }

    // Every hicolor size holds the icon the desktop entry names, drawn at that size.
    void iconsAtEverySize() {
        // The desktop entry must name the icon by kAppId on its own line; the surrounding newlines
        // rule out a partial match.
        QFile entry(at("share/applications/" + kAppId + ".desktop"));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QVERIFY(entry.readAll().contains("\nIcon=" + kAppId.toUtf8() + "\n"));
        // Each raster size must load at exactly that size with an alpha channel.
        for (int size : {16, 32, 48, 64, 128, 256}) {
            const QString path =
                at(QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kAppId));
            QImage icon(path);
            QVERIFY2(!icon.isNull(), qPrintable(path));
            QCOMPARE(icon.size(), QSize(size, size));
            QVERIFY(icon.hasAlphaChannel());
            QCOMPARE(qAlpha(icon.pixel(0, 0)), 0); // a transparent corner, not a filled square
        }
        // The SVG must parse as XML without error; path elements are counted at any depth.
        QFile svg(at("share/icons/hicolor/scalable/apps/" + kAppId + ".svg"));
        QVERIFY(svg.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&svg);
        int paths = 0;
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement &&
                xml.name() == QLatin1String("path"))
                ++paths;
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QVERIFY(paths >= 4); // base frame, hill, sun, overlay
    }

    // The validator must print nothing at all, so warnings fail the test too.
    void desktopEntryValidates() {
        const QString validator = tool("desktop-file-validate");
        QVERIFY2(!validator.isEmpty(), "desktop-file-validate is missing (desktop-file-utils)");
        const Run r = run(validator, {at("share/applications/" + kAppId + ".desktop")});
        QVERIFY2(r.exitCode == 0 && r.out.isEmpty() && r.err.isEmpty(),
                 (r.out + r.err).constData());
    }

    void metainfoValidates() {
        const QString appstream = tool("appstreamcli");
        QVERIFY2(!appstream.isEmpty(), "appstreamcli is missing (appstream)");
        const QString path = at("share/metainfo/" + kAppId + ".metainfo.xml");
        // --no-net keeps validation offline.
        const Run r = run(appstream, {"validate", "--no-net", "--no-color", path});
        QVERIFY2(r.exitCode == 0, (r.out + r.err).constData());
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray xml = f.readAll();
        // PELLUMIN_RELEASE joins the string literal, so the release entry must match the built
        // release exactly.
        QVERIFY(xml.contains("<release version=\"" PELLUMIN_RELEASE "\""));
        QVERIFY(xml.contains("<screenshot type=\"default\">"));
        QVERIFY(xml.contains("<launchable type=\"desktop-id\">" + kAppId.toUtf8() + ".desktop<"));
    }

    void manPagesRender_data() {
        QTest::addColumn<QString>("page");
        QTest::newRow("pellumin") << "pellumin";
        QTest::newRow("pellumin-compose") << "pellumin-compose";
    }

    void manPagesRender() {
        QFETCH(QString, page);
        const QString man = tool("man");
        QVERIFY2(!man.isEmpty(), "man is missing (man-db)");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LC_ALL", "C.UTF-8");
        env.insert("MANWIDTH", "80");
        // -l renders the given file instead of looking the page up, and -P cat avoids a pager.
        // Warnings go to stderr, which must stay empty. LC_ALL and MANWIDTH fix the layout so
        // output is the same on every machine.
        const Run r = run(man,
                          {"--warnings", "-E", "UTF-8", "-P", "cat", "-l",
                           at("share/man/man1/" + page + ".1.gz")},
                          env);
        QVERIFY2(r.exitCode == 0 && r.err.isEmpty(), r.err.constData());
        QVERIFY(r.out.contains("NAME"));
        // The NAME line reads like "pellumin-compose - ...".
        QVERIFY(r.out.contains(page.toUtf8() + " -"));
    }

    // The installed program must run from the prefix and report the release it was built as.
    void composeRunsFromThePrefix() {
        const Run r = run(at("bin/pellumin-compose"), {"--version"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains(PELLUMIN_RELEASE), r.out.constData());
    }

    // The installed program has no licence beside it and takes the data folder's.
    void installedProgramFindsItsLicence() {
        // If bin held a licence, the lookup would find it there and this test would prove nothing.
        QVERIFY(!QFileInfo::exists(at("bin/license.txt")));
        // The previous source is restored before any check can return early, so a failure cannot
        // leave the override in place.
        const auto previous =
            pellumin::ui::TAboutBox::setExecutableFolderSource([this] { return at("bin"); });
        const QString found = pellumin::ui::TAboutBox::licenseFilePath();
        pellumin::ui::TAboutBox::setExecutableFolderSource(previous);
        QCOMPARE(found, at("share/pellumin/license.txt"));
        // The installed licence must match the source asset byte for byte.
        QFile installed(found), source(PELLUMIN_SOURCE_DIR "/assets/license.txt");
        QVERIFY(installed.open(QIODevice::ReadOnly) && source.open(QIODevice::ReadOnly));
        QCOMPARE(installed.readAll(), source.readAll());
    }

    // Every option the program's own usage text lists is completed and documented.
    void everyOptionCompletedAndDocumented() {
        // Options are collected from usage lines that begin with whitespace and a dash word: "
        // --zoom N" yields "--zoom". Both stdout and stderr are scanned.
        const Run help = run(at("bin/pellumin-compose"), {"--help"});
        QCOMPARE(help.exitCode, 0);
        QStringList options;
        static const QRegularExpression optionLine(QStringLiteral("^\\s+(-[-a-z]+)"));
        for (const QString &line : QString::fromUtf8(help.out + help.err).split('\n'))
            if (const auto m = optionLine.match(line); m.hasMatch())
                options << m.captured(1);
        // Makes sure the pattern found options at all, so an empty list cannot pass the loop
        // below.
        QVERIFY(options.contains("--zoom"));

        // Sources the completion script and asks for completions of "-" as word 1. The script path
        // becomes $1 because "bash" fills $0.
        const Run completed =
            run(QStringLiteral("bash"),
                {"-c",
                 ". \"$1\" && COMP_WORDS=(pellumin-compose -) && COMP_CWORD=1 && "
                 "_pellumin_compose && printf '%s\\n' \"${COMPREPLY[@]}\"",
                 "bash", at("share/bash-completion/completions/pellumin-compose")});
        const QStringList offered = QString::fromUtf8(completed.out).split('\n');
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LC_ALL", "C.UTF-8");
        env.insert("MANWIDTH", "80");
        const Run man =
            run(tool("man"), {"-P", "cat", "-l", at("share/man/man1/pellumin-compose.1.gz")}, env);
        for (const QString &option : options) {
            QVERIFY2(offered.contains(option), qPrintable(option + " is not completed"));
            // Each option must appear in the manual as a whole word, after a line start, a space
            // or "[" and before a space or line end. This keeps "--out" from matching inside
            // "--out-dir".
            QVERIFY2(
                QRegularExpression("(^|\\s|\\[)" + QRegularExpression::escape(option) + "(\\s|$)",
                                   QRegularExpression::MultilineOption)
                    .match(QString::fromUtf8(man.out))
                    .hasMatch(),
                qPrintable(option + " is not in the manual page"));
        }
    }

    void completion_data() {
        QTest::addColumn<QString>("line"); // the words before the cursor, then the current one
        QTest::addColumn<QStringList>("expected");
        // The file "-d.gif" checks that names starting with a dash are offered as files. After
        // "--", a leading "-" completes to files, not options.
        QTest::newRow("options") << "pellumin-compose --o" << QStringList{"--overlay", "--out-dir"};
        QTest::newRow("formats") << "pellumin-compose --format t" << QStringList{"tif"};
        QTest::newRow("base: pictures and folders")
            << "pellumin-compose " << QStringList{"a.png", "b.JPEG", "c.tiff", "-d.gif", "sub"};
        QTest::newRow("overlay: pictures and folders")
            << "pellumin-compose --overlay "
            << QStringList{"a.png", "b.JPEG", "c.tiff", "-d.gif", "sub"};
        QTest::newRow("output: any file")
            << "pellumin-compose a.png b.JPEG -o "
            << QStringList{"a.png", "b.JPEG", "c.tiff", "-d.gif", "notes.txt", "sub"};
        QTest::newRow("out-dir: folders") << "pellumin-compose --out-dir " << QStringList{"sub"};
        QTest::newRow("after --: pictures") << "pellumin-compose -- -" << QStringList{"-d.gif"};
        QTest::newRow("numbers: nothing") << "pellumin-compose --zoom " << QStringList{};
    }

    void completion() {
        QFETCH(QString, line);
        QFETCH(QStringList, expected);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        // The files are created empty, since completion looks only at names; "notes.txt" is
        // offered only after -o, which takes any file.
        for (const char *name : {"a.png", "b.JPEG", "c.tiff", "notes.txt", "-d.gif"}) {
            QFile f(work.filePath(QString::fromLatin1(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QVERIFY(QDir(work.path()).mkdir("sub"));
        // COMP_WORDS as bash would split the line; an empty last word when it ends in a space.
        QStringList words = line.split(' ');
        QString quoted;
        // Single quotes keep an empty last word as its own array element: "pellumin-compose "
        // splits into two words, and COMP_CWORD becomes 1.
        for (const QString &w : words)
            quoted += " '" + w + "'";
        // The script enters the work folder ($1) so completion lists its files, then sources the
        // completion script ($2).
        const QString script =
            QStringLiteral("cd \"$1\" && . \"$2\" && COMP_WORDS=(%1) && COMP_CWORD=%2 && "
                           "_pellumin_compose && printf '%s\\n' \"${COMPREPLY[@]}\"")
                .arg(quoted)
                .arg(words.size() - 1);
        const Run r =
            run(QStringLiteral("bash"), {"-c", script, "bash", work.path(),
                                         at("share/bash-completion/completions/pellumin-compose")});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        // Skipping empty parts drops the trailing newline's empty entry, and both lists are sorted
        // because COMPREPLY order is not checked.
        QStringList got = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
        expected.sort();
        got.sort();
        QCOMPARE(got, expected);
    }
};

QTEST_MAIN(TestInstall)
#include "test_install.moc"
