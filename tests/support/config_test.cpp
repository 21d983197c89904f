// The settings store against real files in a temporary application-data folder.
#include "rbframework/exceptions.h"
#include "rbframework/testseam.h"
#include "support/config.h"
#include "tests/common/file_bytes.h"
#include "tests/common/qstring_print.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace config = korvane::config;

namespace
{

class ConfigTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Without a temporary folder every path the tests build would be wrong, so the test stops
        // here.
        ASSERT_TRUE(tmp.isValid());
        // Kept so that TearDown can put back the environment the test process was started with.
        oldHome = qgetenv("XDG_CONFIG_HOME");
        // The "cfg" folder is not created here; writeIni makes it with mkpath when a test needs a
        // file, so tests that write nothing start with no folder and no file at all.
        useFolder(tmp.path() + QStringLiteral("/cfg"));
        rb::testseam::reset();
        // The store's table and file name live in the config namespace and outlast a test, so
        // release runs before each test as well as after it.
        config::release();
    }

    void TearDown() override
    {
        // Released before XDG_CONFIG_HOME is restored, so that the next test starts from a store
        // that is not set up.
        config::release();
        qputenv("XDG_CONFIG_HOME", oldHome);
    }

    // Keeps appData, from which this fixture builds its paths, in step with XDG_CONFIG_HOME, the
    // variable that config_saver also sets for the store's folder.
    void useFolder(const QString &folder)
    {
        appData = folder;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder));
    }

    // The name matches config::filename as the first test checks it: "korvane.ini".
    QString iniPath() const { return appData + QStringLiteral("/korvane.ini"); }

    void writeIni(const QByteArray &bytes)
    {
        // mkpath also makes the missing parents and succeeds when the folder already exists.
        QDir().mkpath(appData);
        ASSERT_TRUE(korvanetest::writeFile(iniPath(), bytes));
    }

    QByteArray iniBytes() const
    {
        QFile f(iniPath());
        // Bounded: a broken save could leave a link to an endless device in the file's place.
        return f.open(QIODevice::ReadOnly) ? f.read(1 << 20) : QByteArray();
    }

    // The file's lines, each of which must end in LF.
    QList<QByteArray> iniLines() const
    {
        // A file without a final LF fails the EXPECT but is still split. For example "a\nb\n"
        // becomes "a\nb" after chop and then {"a", "b"}.
        QByteArray bytes = iniBytes();
        EXPECT_TRUE(bytes.endsWith('\n'));
        bytes.chop(1);
        return bytes.split('\n');
    }

    // Loads a file of the given lines, LF after each.
    void load(const QList<QByteArray> &lines)
    {
        // For example {"Minport", "a"} is written as "Minport\na\n".
        writeIni(lines.join('\n') + '\n');
        config::initconfig(QStringLiteral("korvane"));
        // A readable file must raise no message, so a message here means the store did not find
        // the file just written.
        ASSERT_TRUE(rb::testseam::shownMessages().isEmpty());
    }

    QTemporaryDir tmp;
    QByteArray oldHome;
    QString appData;
};

// While it lives, this process cannot write past the given size in any file, as on a full disk.
class FileSizeLimit
{
  public:
    // By default a write past RLIMIT_FSIZE raises SIGXFSZ, which ends the process. With the signal
    // ignored, the write fails with EFBIG instead, as the save's error path needs.
    explicit FileSizeLimit(rlim_t bytes) : oldHandler_(std::signal(SIGXFSZ, SIG_IGN))
    {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the
        // soft limit back without privileges.
        const rlimit limit = {bytes, old_.rlim_max};
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        // The limit is restored before SIGXFSZ is handled again, so a later write cannot raise the
        // signal under the lowered limit.
        std::signal(SIGXFSZ, oldHandler_);
    }

  private:
    rlimit old_{};
    void (*oldHandler_)(int);
};

// Even indexes give keys and odd ones values. For example, a count of 5 gives key0, value0, key1,
// value1, key2.
QList<QByteArray> numberedLines(int count)
{
    QList<QByteArray> lines;
    for (int i = 0; i < count; ++i)
        lines.append((i % 2 ? "value" : "key") + QByteArray::number(i / 2));
    return lines;
}

TEST_F(ConfigTest, FirstChangeCreatesTheFileAndTheNextStartReadsIt)
{
    config::initconfig(QStringLiteral("korvane"));
    // A missing file is reported at start, and initconfig itself creates nothing.
    EXPECT_EQ(rb::testseam::shownMessages(), QStringList{QStringLiteral("config file missing")});
    EXPECT_EQ(config::filename, QStringLiteral("korvane.ini"));
    EXPECT_FALSE(QFileInfo::exists(iniPath())) << "nothing is created at start-up";

    config::putstring(QStringLiteral("Minport"), QStringLiteral("3:USB MIDI - ALSA"));
    config::putstring(QStringLiteral("Moutport"), QStringLiteral("4:USB MIDI - ALSA"));
    const QList<QByteArray> lines = iniLines();
    // The file always holds 256 lines, that is 128 key and value slots. The unused slots are
    // written as empty lines.
    ASSERT_EQ(lines.size(), 256);
    EXPECT_EQ(lines.mid(0, 4),
              (QList<QByteArray>{"Minport", "3:USB MIDI - ALSA", "Moutport", "4:USB MIDI - ALSA"}));
    for (int i = 4; i < 256; ++i)
        EXPECT_TRUE(lines[i].isEmpty()) << "line " << i + 1;
    EXPECT_EQ(QDir(appData).entryList(QDir::Files), QStringList{QStringLiteral("korvane.ini")})
        << "no temporary file is left behind";

    config::release();
    rb::testseam::reset();
    // A fresh initconfig reads back what putstring saved. Keys are matched whatever their case,
    // and cfound tells whether the last getstring found its key.
    config::initconfig(QStringLiteral("korvane"));
    EXPECT_TRUE(rb::testseam::shownMessages().isEmpty());
    EXPECT_EQ(config::getstring(QStringLiteral("MINPORT")), QStringLiteral("3:USB MIDI - ALSA"));
    EXPECT_TRUE(config::cfound);
    EXPECT_EQ(config::getstring(QStringLiteral("moutport")), QStringLiteral("4:USB MIDI - ALSA"));
    EXPECT_EQ(config::getstring(QStringLiteral("basefont")), QString());
    EXPECT_FALSE(config::cfound);
}

TEST_F(ConfigTest, ValueDifferingOnlyInCaseIsNoChange)
{
    load({"Minport", "Abc"});
    // The marker survives only if putstring writes nothing, so it shows whether a save happened.
    writeIni("marker\n"); // any rewrite would replace this
    config::putstring(QStringLiteral("MINPORT"), QStringLiteral("aBC"));
    EXPECT_EQ(iniBytes(), QByteArray("marker\n"));
    EXPECT_EQ(config::getstring(QStringLiteral("Minport")), QStringLiteral("Abc"));

    // A value that really differs is saved, and the key is stored in the spelling of this call
    // rather than the file's.
    config::putstring(QStringLiteral("minPORT"), QStringLiteral("xyz"));
    const QList<QByteArray> lines = iniLines();
    ASSERT_EQ(lines.size(), 256);
    EXPECT_EQ(lines[0], QByteArray("minPORT")) << "a changed value takes the caller's spelling of the key";
    EXPECT_EQ(lines[1], QByteArray("xyz"));
}

TEST_F(ConfigTest, EmptyValueUnderNewKeyWaitsForTheNextRewrite)
{
    load({"Minport", "a"});
    writeIni("marker\n");
    // An empty value under a key that is not yet there writes nothing at once. The pair is still
    // kept, because the next save writes it.
    config::putstring(QStringLiteral("Moutport"), QString());
    EXPECT_EQ(iniBytes(), QByteArray("marker\n"));
    config::putstring(QStringLiteral("Minport"), QStringLiteral("b"));
    EXPECT_EQ(iniLines().mid(0, 4), (QList<QByteArray>{"Minport", "b", "Moutport", ""}));
}

TEST_F(ConfigTest, ReadsAtMost256LinesAndWritesExactly256)
{
    // 300 lines make 150 pairs, but only the first 256 lines are read. Slot 255 is value127, and
    // key128 is not known.
    const QList<QByteArray> original = numberedLines(300);
    load(original);
    EXPECT_EQ(config::parray[255], QStringLiteral("value127"));
    EXPECT_EQ(config::getstring(QStringLiteral("key127")), QStringLiteral("value127"));
    EXPECT_EQ(config::getstring(QStringLiteral("key128")), QString());

    config::putstring(QStringLiteral("key3"), QStringLiteral("changed"));
    QList<QByteArray> expected = original.mid(0, 256);
    // key3 sits at index 6, so its value is at index 7.
    expected[7] = "changed";
    EXPECT_EQ(iniLines(), expected);
}

TEST_F(ConfigTest, ShortFilesAndLineEndings)
{
    const struct {
        const char *name;
        QByteArray bytes;
        QStringList entries; // the first entries; the rest must be empty
    } cases[] = {
        {"odd count, last line without ending", "a\n1\nb", {"a", "1", "b"}},
        {"CR LF", "a\r\n1\r\nb\r\n2\r\n", {"a", "1", "b", "2"}},
        {"empty file", "", {}},
        {"only an ending", "\n", {}},
        {"control bytes",
         QByteArray("k\x01\n", 3) + QByteArray("v\0w\x7f\n", 5),
         {"k\x01", QString::fromLatin1("v\0w\x7f", 4)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Released before each case so that initconfig reads the new bytes again.
        config::release();
        writeIni(c.bytes);
        config::initconfig(QStringLiteral("korvane"));
        EXPECT_TRUE(rb::testseam::shownMessages().isEmpty());
        for (int i = 0; i < 256; ++i)
            EXPECT_EQ(config::parray[i], i < c.entries.size() ? c.entries[i] : QString()) << "entry " << i;
    }
    // A key on the last line of an odd file has an empty value.
    config::release();
    // With an odd number of lines, the last key has no value line. It is still found, with an
    // empty value.
    writeIni("a\n1\nb");
    config::initconfig(QStringLiteral("korvane"));
    EXPECT_EQ(config::getstring(QStringLiteral("b")), QString());
    EXPECT_TRUE(config::cfound);
}

TEST_F(ConfigTest, ControlBytesSurviveARewrite)
{
    // A NUL, a control byte and DEL in a value are written back unchanged, so bytes are kept one
    // to one through a save.
    const QByteArray odd("v\0w\x01\x7f", 5);
    load({"k", odd, "Minport", "a"});
    config::putstring(QStringLiteral("Minport"), QStringLiteral("b"));
    EXPECT_EQ(iniLines().mid(0, 4), (QList<QByteArray>{"k", odd, "Minport", "b"}));
}

TEST_F(ConfigTest, EmptyKeyLineEndsLookupsButIsWrittenBack)
{
    // The empty key at index 2 ends the lookup, so "c" at index 4 is never reached. A save still
    // writes all six lines as they were.
    load({"a", "1", "", "", "c", "3"});
    EXPECT_EQ(config::getstring(QStringLiteral("c")), QString());
    EXPECT_FALSE(config::cfound);

    config::putstring(QStringLiteral("a"), QStringLiteral("2"));
    EXPECT_EQ(iniLines().mid(0, 6), (QList<QByteArray>{"a", "2", "", "", "c", "3"}));
}

TEST_F(ConfigTest, FullStoreNeverOverwritesAPair)
{
    // 256 lines fill all 128 slots, so there is no room for a new key.
    load(numberedLines(256));
    writeIni("marker\n");

    config::putstring(QStringLiteral("Minport"), QStringLiteral("x"));
    // The new key is dropped even in memory. No pair is pushed out, and the file stays untouched.
    EXPECT_EQ(config::getstring(QStringLiteral("Minport")), QString());
    EXPECT_EQ(config::parray[0], QStringLiteral("key0"));
    EXPECT_EQ(config::parray[1], QStringLiteral("value0"));
    EXPECT_EQ(iniBytes(), QByteArray("marker\n"));

    config::putstring(QStringLiteral("KEY127"), QStringLiteral("last"));
    const QList<QByteArray> lines = iniLines();
    ASSERT_EQ(lines.size(), 256);
    EXPECT_EQ(lines[254], QByteArray("KEY127"));
    EXPECT_EQ(lines[255], QByteArray("last"));
    EXPECT_EQ(lines[0], QByteArray("key0"));
}

TEST_F(ConfigTest, LineBreaksAreNeverStored)
{
    const struct {
        const char *key;
        const char *value;
    } cases[] = {
        {"Minport", "a\nb"}, {"Minport", "a\rb"}, {"Minport", "a\r\n"}, {"Min\nport", "a"}, {"\r", "a"}};
    // Started with no file, so any stored pair would show up both in parray and as a new file.
    config::initconfig(QStringLiteral("korvane"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        // A key or value holding CR or LF would split into extra lines in the file, so putstring
        // stores nothing at all.
        config::putstring(QString::fromLatin1(c.key), QString::fromLatin1(c.value));
        EXPECT_FALSE(QFileInfo::exists(iniPath()));
        for (const QString &entry : config::parray)
            EXPECT_TRUE(entry.isEmpty());
    }
}

TEST_F(ConfigTest, GetfontFallsBackToTahoma)
{
    const struct {
        QList<QByteArray> file;
        const char *font;
    } cases[] = {{{"Minport", "x"}, "Tahoma"},
                 {{"basefont", ""}, "Tahoma"},
                 {{"BASEFONT", "DejaVu Sans"}, "DejaVu Sans"}};
    // getfont gives "Tahoma" both when the key is absent and when its value is empty. Otherwise it
    // gives the stored value, whatever the case of the key in the file.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.font);
        config::release();
        load(c.file);
        EXPECT_EQ(config::getfont(QStringLiteral("basefont")), QString::fromLatin1(c.font));
    }
}

// ApplicationData creates its folder when missing; below a regular file it cannot, so the
// folder's item names nothing in which the settings file could be looked for.
TEST_F(ConfigTest, FolderThatCannotExistIsReportedAndSavesQuietlyDoNothing)
{
    QFile blocker(tmp.path() + QStringLiteral("/plainfile"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    useFolder(blocker.fileName() + QStringLiteral("/cfg"));

    config::initconfig(QStringLiteral("korvane"));
    EXPECT_EQ(rb::testseam::shownMessages(), QStringList{QStringLiteral("config directory missing")});
    EXPECT_EQ(config::filename, QStringLiteral("korvane.ini"));

    // Saving into the folder that cannot exist neither throws nor creates a file. The value is
    // still kept in memory.
    EXPECT_NO_THROW(config::putstring(QStringLiteral("Minport"), QStringLiteral("x")));
    EXPECT_EQ(config::getstring(QStringLiteral("Minport")), QStringLiteral("x"));
    EXPECT_FALSE(QFileInfo::exists(iniPath()));
}

TEST_F(ConfigTest, NameWithoutItemIsReportedAndSaveRaises)
{
    // A name holding a slash is reported as a missing folder at start.
    config::initconfig(QStringLiteral("sub/korvane"));
    EXPECT_EQ(rb::testseam::shownMessages(), QStringList{QStringLiteral("config directory missing")});
    // The save throws, yet getstring already gives the new value, so the table is changed before
    // the file is written.
    EXPECT_THROW(config::putstring(QStringLiteral("Minport"), QStringLiteral("x")), rb::NilObjectException);
    EXPECT_EQ(config::getstring(QStringLiteral("Minport")), QStringLiteral("x"));
}

// A folder in the settings file's place exists but opens neither for reading nor for writing.
TEST_F(ConfigTest, FileThatCannotBeOpenedRaises)
{
    // A folder named korvane.ini exists, so no message is shown, but it cannot be opened as a
    // file.
    ASSERT_TRUE(QDir().mkpath(iniPath()));
    EXPECT_THROW(config::initconfig(QStringLiteral("korvane")), rb::NilObjectException);
    EXPECT_TRUE(rb::testseam::shownMessages().isEmpty());

    EXPECT_THROW(config::putstring(QStringLiteral("Minport"), QStringLiteral("x")), rb::NilObjectException);
    EXPECT_EQ(config::getstring(QStringLiteral("Minport")), QStringLiteral("x"));
    // The folder stays a folder and stays empty, so the failed save neither replaced it nor wrote
    // into it.
    EXPECT_TRUE(QFileInfo(iniPath()).isDir());
    EXPECT_TRUE(QDir(iniPath()).isEmpty());
}

// The new table is written beside the old file first; a disk that fills up makes that fail.
TEST_F(ConfigTest, AFailedWriteLeavesTheOldFileAndNoSideFile)
{
    load({"Minport", "old"});
    const QByteArray before = iniBytes();
    // Captured before the limit is set, so the store's report on standard error can be checked
    // afterwards.
    testing::internal::CaptureStderr();
    {
        // Writes past 512 bytes fail as on a full disk; the message on standard error is shorter.
        const FileSizeLimit full(512);
        // The 600-byte value cannot fit under the 512-byte limit, so the save fails, and the
        // failure is reported rather than thrown.
        EXPECT_NO_THROW(config::putstring(QStringLiteral("Minport"), QString(600, u'n')));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // Memory keeps the new value while the file keeps the old bytes.
    EXPECT_EQ(config::getstring(QStringLiteral("Minport")), QString(600, u'n'));
    EXPECT_EQ(iniBytes(), before);
    // Hidden is included so that a dot-named side file would also be seen.
    EXPECT_EQ(QDir(appData).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("korvane.ini")});
    // Said with the file and the cause.
    EXPECT_NE(err.find("The settings were not saved in " + iniPath().toStdString() + ": "), std::string::npos)
        << err;
    // The cause is the system's text for EFBIG, the error that a write past the size limit
    // returns.
    EXPECT_NE(err.find(qt_error_string(EFBIG).toStdString()), std::string::npos) << err;
}

TEST_F(ConfigTest, LinkedSettingsFileIsRewrittenWhereItPoints)
{
    // The settings file is a symbolic link to a file in another folder.
    const QString real = tmp.path() + QStringLiteral("/dotfiles/korvane.ini");
    QDir().mkpath(tmp.path() + QStringLiteral("/dotfiles"));
    QDir().mkpath(appData);
    ASSERT_TRUE(korvanetest::writeFile(real, "Minport\nold\n"));
    ASSERT_TRUE(QFile::link(real, iniPath()));
    config::initconfig(QStringLiteral("korvane"));
    config::putstring(QStringLiteral("Minport"), QStringLiteral("new"));

    // The save writes through the link: the link stays a link, and iniLines, which reads through
    // it, sees the new value.
    EXPECT_TRUE(QFileInfo(iniPath()).isSymLink());
    EXPECT_EQ(iniLines().mid(0, 2), (QList<QByteArray>{"Minport", "new"}));
}

// ---- Other copies of the program saving the same file

// A settings file of some size, so that saves take long enough to overlap: "Minport" with the
// given value, then pairs with long values.
QByteArray fileWith(const QByteArray &minport)
{
    // Pair k, for k of 1 and above, is "key<k>" with 120 copies of the letter 'a' + k % 26. For
    // example, k = 1 gives "key1" with 120 'b's.
    QList<QByteArray> lines = {"Minport", minport};
    for (int k = 1; k < config::pairCount; ++k)
        lines << "key" + QByteArray::number(k) << QByteArray(120, char('a' + k % 26));
    return lines.join('\n') + '\n';
}

// Whether the bytes are a whole file as the start or one of the savers left it: the expected
// value under "Minport" and every other line as it was.
bool whole(const QByteArray &bytes, const QRegularExpression &values)
{
    // The value is the second line. For example "Minport\nA 7\n..." gives "A 7".
    const qsizetype first = bytes.indexOf('\n');
    const qsizetype second = bytes.indexOf('\n', first + 1);
    // With no LF at all, first is -1 and the search for second starts at 0, so both results are
    // tested.
    if (first < 0 || second < 0)
        return false;
    const QByteArray value = bytes.mid(first + 1, second - first - 1);
    // The bytes must equal the file rebuilt around that value, so a file that mixes two saves or
    // is cut short fails the check.
    return values.match(QString::fromLatin1(value)).hasMatch() && bytes == fileWith(value);
}

class OtherCopiesSaving : public ConfigTest
{
  protected:
    // A second copy of the settings store (config_saver) storing "<tag> 1", "<tag> 2", ... under
    // "Minport"; 0 saves: until it is killed.
    void start(QProcess &saver, const QString &tag, int saves)
    {
        // The saver's standard error goes to the test's output, while standard output stays
        // readable for its "saving" line.
        saver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The saver's path comes from the KORVANE_CONFIG_SAVER macro, and it saves into this
        // fixture's folder.
        saver.start(QStringLiteral(KORVANE_CONFIG_SAVER), {appData, tag, QString::number(saves)});
        ASSERT_TRUE(saver.waitForStarted(10000)) << saver.errorString().toStdString();
    }
    static bool running(QProcess &saver)
    {
        // No event loop runs in the polling loops, so waitForFinished(0) is what lets QProcess
        // notice an exit without blocking.
        return saver.state() != QProcess::NotRunning && !saver.waitForFinished(0);
    }
    static void expectSavedAll(QProcess &saver)
    {
        EXPECT_EQ(saver.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(saver.exitCode(), 0);
    }
    QStringList filesInTheFolder() const { return QDir(appData).entryList(QDir::Files | QDir::Hidden); }
};

TEST_F(OtherCopiesSaving, TwoAtOnceNeverLeaveNorShowADamagedFile)
{
    writeIni(fileWith("start"));
    // A whole file holds "start" or one of the savers' values, such as "A 12".
    const QRegularExpression values(QStringLiteral("^(start|[AB] \\d+)$"));
    QProcess a, b;
    start(a, "A", 150);
    start(b, "B", 150);

    // Reads taken meanwhile, as the program's start or an editor takes them.
    int reads = 0, damaged = 0;
    QByteArray firstDamaged;
    QElapsedTimer bound;
    bound.start();
    // Reads go on while either saver runs, bounded by a minute so that a saver that hangs cannot
    // stall the test.
    while ((running(a) || running(b)) && bound.elapsed() < 60000) {
        const QByteArray bytes = iniBytes();
        ++reads;
        // Every damaged read is counted, but only the first is kept, cut to 300 bytes, for the
        // message.
        if (!whole(bytes, values) && damaged++ == 0)
            firstDamaged = bytes.left(300);
    }
    ASSERT_EQ(a.state(), QProcess::NotRunning) << "still saving after a minute";
    ASSERT_EQ(b.state(), QProcess::NotRunning) << "still saving after a minute";
    expectSavedAll(a);
    expectSavedAll(b);
    EXPECT_EQ(damaged, 0) << "of " << reads << " reads; the first: " << firstDamaged.toStdString();

    const QByteArray last = iniBytes();
    EXPECT_TRUE(whole(last, values)) << last.left(300).toStdString();
    // Each saver's last value is number 150, and the file must hold the last save of one of them.
    EXPECT_TRUE(last == fileWith("A 150") || last == fileWith("B 150")) << "the last save of one of them";
    EXPECT_EQ(filesInTheFolder(), QStringList{QStringLiteral("korvane.ini")})
        << "no side file is left behind";
}

TEST_F(OtherCopiesSaving, OneKilledWhileSavingLeavesTheOldFileOrTheNewWhole)
{
    writeIni(fileWith("start"));
    const QRegularExpression values(QStringLiteral("^(start|K\\d+ \\d+)$"));
    // Each of the 200 rounds starts a saver with 0 saves, which saves until it is killed.
    for (int i = 0; i < 200; ++i) {
        QProcess saver;
        start(saver, "K" + QString::number(i), 0);
        // The "saving" line is printed after the saver's first save, so the kill lands while it is
        // saving again.
        ASSERT_TRUE(saver.waitForReadyRead(10000)) << "the saver did not start saving";
        // Killed at some moment of one of its saves.
        QThread::usleep(QRandomGenerator::global()->bounded(2000));
        // QProcess::kill sends SIGKILL, so the saver gets no chance to finish a save.
        saver.kill();
        ASSERT_TRUE(saver.waitForFinished(10000));

        const QByteArray bytes = iniBytes();
        // After every kill the file must be the previous whole file or the new whole file, never a
        // part.
        ASSERT_TRUE(whole(bytes, values)) << "after kill " << i << ": " << bytes.left(300).toStdString();
    }
    // A save cut short leaves at most one file beside it, which the next save removes.
    EXPECT_LE(filesInTheFolder().size(), 2) << filesInTheFolder().join(' ').toStdString();
    QProcess saver;
    // A save that runs to its end must leave only the settings file in the folder.
    start(saver, "last", 1);
    ASSERT_TRUE(saver.waitForFinished(10000));
    expectSavedAll(saver);
    EXPECT_EQ(filesInTheFolder(), QStringList{QStringLiteral("korvane.ini")});
}

} // namespace
