// FolderItem and its streams, on real files in a temporary folder.
#include "rbframework/folderitem.h"
#include "rbframework/testseam.h"
#include "tests/common/environment_variable.h"
#include "tests/common/file_bytes.h"
#include "tests/common/unanswered_fifo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>
#include <utility>

namespace
{

// Each test gets a fresh temporary folder and a FolderItem for it. The test seam is reset, so
// recorded launches start empty.
class Files : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        folder = std::make_shared<rb::FolderItem>(tmp.path());
        rb::testseam::reset();
    }

    rb::FolderItemPtr writeRaw(const QString &name, const QByteArray &bytes)
    {
        // Writes with QFile, not FolderItem, so the file holds exactly the given bytes. A failed
        // write is a non-fatal failure, and the item is still returned.
        EXPECT_TRUE(korvanetest::writeFile(tmp.filePath(name), bytes));
        return folder->Child(name);
    }

    static QStringList readAll(const rb::FolderItem &item)
    {
        QStringList lines;
        auto in = item.OpenAsTextFile();
        // A stream that cannot be opened gives the one row "<nil>", which tells it apart from the
        // empty list of an empty file.
        if (!in)
            return {QStringLiteral("<nil>")};
        while (!in->EOF())
            lines.append(in->ReadLine());
        in->Close();
        return lines;
    }

    // The lengths SkipLine answers, line by line.
    static QList<qint64> skipAll(const rb::FolderItem &item)
    {
        QList<qint64> lengths;
        auto in = item.OpenAsTextFile();
        // A null stream gives an empty list, not a "<nil>" row.
        while (in && !in->EOF())
            lengths.append(in->SkipLine());
        return lengths;
    }
    // The byte length of each line.
    static QList<qint64> lengthsOf(const QStringList &lines)
    {
        QList<qint64> lengths;
        for (const QString &line : lines)
            lengths.append(qint64(line.toLatin1().size()));
        return lengths;
    }

    QTemporaryDir tmp;
    rb::FolderItemPtr folder;
};

TEST_F(Files, TextStreamReadsBackWhatItWrote)
{
    // Two empty lines, the last one included, and a line with characters beyond Latin-1 must all
    // come back unchanged through WriteLine and ReadLine.
    const QStringList lines = {"Minport", "1: Unit In - ALSA", "", "basefont", "Ünïcode €", ""};
    auto item = folder->Child("korvane.ini");
    auto out = item->CreateTextFile();
    ASSERT_TRUE(out);
    for (const QString &l : lines)
        out->WriteLine(l);
    ASSERT_TRUE(out->Close());

    // Six lines give six line feeds, one for each WriteLine.
    EXPECT_EQ(korvanetest::fileBytes(item->NativePath()).count('\n'), lines.size());
    EXPECT_EQ(readAll(*item), lines);
}

TEST_F(Files, ReadLineAcceptsEveryEnding)
{
    const struct {
        const char *name;
        QByteArray bytes;
        QStringList lines;
    } cases[] = {
        {"LF", "a\nb\n", {"a", "b"}},
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"lone CR", "a\rb\r", {"a", "b"}},
        {"last line without ending", "a\nb", {"a", "b"}},
        {"CR LF, last without", "a\r\nb", {"a", "b"}},
        {"empty lines kept", "\n\r\n\nx", {"", "", "", "x"}},
        {"empty file", "", {}},
        {"NUL and control bytes",
         QByteArray("a\0b\x01\x1b\n\0\n", 8),
         {QString::fromLatin1("a\0b\x01\x1b", 5), QString(QChar(0))}},
        {"not UTF-8 read as Latin-1", "\xF0\x7E\xFF\n", {QString::fromLatin1("\xF0\x7E\xFF")}},
    };
    // Every case uses the same file name. writeRaw truncates, so no case sees the bytes of the one
    // before. In "empty lines kept", the CR LF in the middle is a single ending, which gives three
    // empty lines, not four.
    for (const auto &c : cases) {
        auto item = writeRaw("fixture.txt", c.bytes);
        EXPECT_EQ(readAll(*item), c.lines) << c.name;
        EXPECT_EQ(skipAll(*item), lengthsOf(c.lines)) << c.name;
    }
}

TEST_F(Files, ReadLineAcrossTheReadBuffer)
{
    const struct {
        const char *name;
        QByteArray first;
    } cases[] = {
        // The CR of a CR LF is the last byte of the first 64 KiB chunk, its LF the first of the next.
        {"CR LF across two chunks", QByteArray(64 * 1024 - 1, 'x')},
        {"a line of many chunks", QByteArray(5 * 64 * 1024 + 7, 'x')},
    };
    for (const auto &c : cases) {
        // In the first case the line is 65535 'x', so the CR is byte 65535, the last of the first
        // chunk, and the LF is byte 65536. The pair must still end one line, not two. The second
        // case's line is 327687 bytes long and spans six chunks.
        auto item = writeRaw("long.txt", c.first + "\r\n" + "y\r\n");
        const QStringList lines = {QString::fromLatin1(c.first), "y"};
        EXPECT_EQ(readAll(*item), lines) << c.name;
        EXPECT_EQ(skipAll(*item), lengthsOf(lines)) << c.name;
    }
}

TEST_F(Files, EofAndReadLineAfterTheEnd)
{
    auto item = writeRaw("one.txt", "only\n");
    auto in = item->OpenAsTextFile();
    ASSERT_TRUE(in);
    EXPECT_FALSE(in->EOF());
    EXPECT_EQ(in->ReadLine(), "only");
    EXPECT_TRUE(in->EOF());
    // After the last line, ReadLine answers an empty string instead of failing. After Close it
    // does the same.
    EXPECT_EQ(in->ReadLine(), "");
    in->Close();
    EXPECT_TRUE(in->EOF());
    EXPECT_EQ(in->ReadLine(), "");
}

TEST_F(Files, CreateTextFileReplacesTheOldContent)
{
    auto item = writeRaw("korvane.ini", QByteArray(1000, 'z') + "\n");
    auto out = item->CreateTextFile();
    ASSERT_TRUE(out);
    out->WriteLine("new");
    ASSERT_TRUE(out->Close());
    // The 1001-byte file shrinks to four bytes, so creating the stream truncates the file and does
    // not overwrite it in place.
    EXPECT_EQ(korvanetest::fileBytes(item->NativePath()), "new\n");
}

TEST_F(Files, NilWhenItCannotOpen)
{
    auto missing = folder->Child("missing.bin");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->Exists());
    EXPECT_FALSE(missing->OpenAsTextFile());
    EXPECT_FALSE(missing->OpenAsBinaryFile(false));
    EXPECT_FALSE(missing->OpenAsBinaryFile(true));
    // Opening a missing file for writing answers nil, and the check shows that no empty file was
    // left behind.
    EXPECT_FALSE(missing->Exists()); // opening for writing does not create it

    // A folder cannot be opened as a file, whether for reading, for writing, or as a new text
    // file.
    EXPECT_FALSE(folder->OpenAsTextFile());
    EXPECT_FALSE(folder->OpenAsBinaryFile(true));
    EXPECT_FALSE(folder->CreateTextFile());

    auto inMissingFolder = folder->Child("no such folder")->Child("korvane.ini");
    // CreateTextFile does not create a missing parent folder.
    EXPECT_FALSE(inMissingFolder->CreateTextFile());
}

TEST_F(Files, ANamedPipeAnswersNilAtOnceAndStaysAsItWas)
{
    // The FIFO is one that nothing reads or writes. The pipe and a link to it must both answer nil
    // at once, and pipe.blockedSomeone() must stay false.
    korvanetest::UnansweredFifo pipe(tmp.filePath("pipe"));
    ASSERT_TRUE(QFile::link(tmp.filePath("pipe"), tmp.filePath("link")));
    for (const char *name : {"pipe", "link"}) {
        SCOPED_TRACE(name);
        auto item = folder->Child(name);
        EXPECT_TRUE(item->Exists());
        EXPECT_EQ(item->Length(), 0);
        EXPECT_FALSE(item->OpenAsTextFile());
        EXPECT_FALSE(item->OpenAsBinaryFile(false));
        EXPECT_FALSE(item->OpenAsBinaryFile(true));
        EXPECT_FALSE(item->CreateTextFile());
        EXPECT_NE(item->ReplaceContents("x\n"), std::nullopt);
    }
    EXPECT_FALSE(pipe.blockedSomeone());
    // The pipe is still not a regular file, and the folder holds only the two entries. So neither
    // the opens nor ReplaceContents put a file in the pipe's place.
    EXPECT_FALSE(QFileInfo(tmp.filePath("pipe")).isFile());
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
              QStringList({"link", "pipe"}));
}

TEST_F(Files, ExistsTellsAMissingFileFromOneThatCannotBeTestedFor)
{
    writeRaw("file", "x");
    const struct {
        const char *what;
        rb::FolderItemPtr item;
        int error;
    } cases[] = {
        {"missing", folder->Child("missing"), 0},
        {"below a file, where nothing can be", folder->Child("file")->Child("below"), 0},
        {"a name longer than the system takes", folder->Child(QString(300, u'n')), ENAMETOOLONG},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(c.item->Exists()) << c.what;
        // A plain missing file and a path below a regular file both leave the code at 0. A
        // 300-character name gives ENAMETOOLONG, so a false from Exists does not by itself mean
        // the file is missing.
        EXPECT_EQ(c.item->LastErrorCode(), c.error) << c.what;
    }
    EXPECT_TRUE(folder->Child("file")->Exists());
}

TEST_F(Files, BinaryStreamReadsBytesSignedAndUnsigned)
{
    auto item = writeRaw("fw.bin", QByteArray("\xF0\x01\x7F", 3));
    auto bin = item->OpenAsBinaryFile(false);
    ASSERT_TRUE(bin);
    EXPECT_EQ(bin->Length(), 3);
    // 0xF0 read as signed is 240 - 256 = -16. 0x7F is 127 either way.
    EXPECT_EQ(bin->ReadInt8(), -16);
    EXPECT_EQ(bin->Position(), 1);
    EXPECT_EQ(bin->ReadUInt8(), 1);
    EXPECT_FALSE(bin->EOF());
    EXPECT_EQ(bin->ReadInt8(), 127);
    EXPECT_TRUE(bin->EOF());
    // A read past the end answers 0.
    EXPECT_EQ(bin->ReadInt8(), 0);
    bin->Position(0);
    EXPECT_EQ(bin->ReadUInt8(), 0xF0);
    // A negative position is clamped to 0.
    bin->Position(-5);
    EXPECT_EQ(bin->Position(), 0);
    bin->Close();
    EXPECT_TRUE(bin->EOF());
    EXPECT_EQ(bin->ReadInt8(), 0);
    // After Close, reads answer 0 and Length answers 0.
    EXPECT_EQ(bin->Length(), 0);

    auto rw = item->OpenAsBinaryFile(true);
    ASSERT_TRUE(rw);
    rw->Close();
    EXPECT_EQ(korvanetest::fileBytes(item->NativePath()),
              QByteArray("\xF0\x01\x7F", 3)); // opening for writing keeps the bytes
}

TEST_F(Files, ChildNameAndRename)
{
    for (const char *bad : {"", ".", "..", "a/b", "/etc"})
        EXPECT_FALSE(folder->Child(bad)) << bad;
    EXPECT_FALSE(folder->Child(QString("a") + QChar(0) + "b"));

    auto unit = folder->Child("unit");
    EXPECT_EQ(unit->Name(), "unit");
    EXPECT_EQ(unit->Parent()->NativePath(), QDir::cleanPath(tmp.path()));
    unit->Name("unit.vot"); // not on disk: only the item changes
    EXPECT_EQ(unit->NativePath(), tmp.filePath("unit.vot"));
    EXPECT_FALSE(unit->Exists());

    auto existing = writeRaw("fw", "x");
    existing->Name("fw.bin");
    EXPECT_TRUE(QFile::exists(tmp.filePath("fw.bin")));
    EXPECT_FALSE(QFile::exists(tmp.filePath("fw")));
    EXPECT_EQ(existing->Name(), "fw.bin");

    writeRaw("taken", "t");
    existing->Name("taken"); // the rename fails: the item keeps naming its file
    EXPECT_EQ(existing->Name(), "fw.bin");
    EXPECT_EQ(korvanetest::fileBytes(existing->NativePath()), "x");
    // A name holding a slash is refused, so the item keeps "fw.bin".
    existing->Name("../escape");
    EXPECT_EQ(existing->Name(), "fw.bin");

    EXPECT_FALSE(rb::Volume(0)->Parent());
    // The root has no parent, and its child's path holds a single slash.
    EXPECT_EQ(rb::Volume(0)->Child("Documents")->NativePath(), "/Documents");
}

TEST(FolderItemPaths, KeepWhatTheSystemReadsInThem)
{
    const struct {
        QByteArray given, kept;
    } cases[] = {
        {"/a//b/./c/", "/a/b/c"},                   // parts that name nothing of their own go
        {"/a/link/../cfg", "/a/link/../cfg"},       // after a link, ".." is not the link's folder
        {"/caf\xE9/unit.vot", "/caf\xE9/unit.vot"}, // no UTF-8 text
    };
    for (const auto &c : cases)
        EXPECT_EQ(rb::FolderItem::FromNativePath(c.given)->NativePathBytes(), c.kept) << c.given.constData();
    // The parent of a path that ends in ".." gets another "..". Dropping the last part would name
    // a different folder after a link.
    EXPECT_EQ(rb::FolderItem::FromNativePath("/a/link/..")->Parent()->NativePathBytes(), "/a/link/../..");
    EXPECT_EQ(rb::FolderItem::FromNativePath("/caf\xE9")->Child("unit.vot")->NativePathBytes(),
              "/caf\xE9/unit.vot");
    // The name shows the byte that is not UTF-8 as U+FFFD, while NativePathBytes keeps the byte
    // itself.
    EXPECT_EQ(rb::FolderItem::FromNativePath("/caf\xE9")->Name(), QString::fromUtf8("caf\uFFFD")) << "shown";
}

TEST_F(Files, LaunchIsRecordedUnderTest)
{
    auto pdf = writeRaw("manual.pdf", "%PDF");
    // Under the test seam every launch is recorded. failLaunches(true) makes the next launch
    // answer false, and both attempts appear in the record.
    EXPECT_TRUE(pdf->Launch(true));
    rb::testseam::failLaunches(true);
    EXPECT_FALSE(pdf->Launch(true)) << "the system could not open it";
    EXPECT_EQ(rb::testseam::launchedDocuments(), QStringList({pdf->NativePath(), pdf->NativePath()}));
}

TEST_F(Files, ApplicationDataIsTheXdgConfigFolderAndIsCreated)
{
    korvanetest::EnvironmentVariable xdg("XDG_CONFIG_HOME"), home("HOME");

    const QString config = tmp.filePath("xdg/config");
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    auto data = rb::SpecialFolder::ApplicationData();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->NativePath(), config);
    // The folder did not exist in the fresh tmp, so a true here shows that ApplicationData created
    // it.
    EXPECT_TRUE(data->Directory());

    // Unset, empty or relative: the home folder's .config.
    qputenv("HOME", tmp.filePath("home").toUtf8());
    // nullptr marks the unset case. An empty or relative XDG_CONFIG_HOME is treated like an unset
    // one.
    for (const char *value : {static_cast<const char *>(nullptr), "", "relative/dir"}) {
        if (value)
            qputenv("XDG_CONFIG_HOME", value);
        else
            qunsetenv("XDG_CONFIG_HOME");
        data = rb::SpecialFolder::ApplicationData();
        EXPECT_EQ(data->NativePath(), tmp.filePath("home/.config")) << (value ? value : "unset");
        EXPECT_TRUE(data->Directory());
    }
}

// The folder the system names: the variables' bytes as they are, also where they are no UTF-8
// text, and ".." as the system reads it, after a link the parent of the link's target.
TEST_F(Files, ApplicationDataIsTheFolderTheSystemNames)
{
    korvanetest::EnvironmentVariable xdg("XDG_CONFIG_HOME"), home("HOME");
    const QByteArray base = QFile::encodeName(tmp.path());
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("real/deep")));
    // The link is relative, so "link/.." resolves to "real" and "link/../cfg" to "real/cfg", not
    // to the temporary folder's own "cfg".
    ASSERT_TRUE(QFile::link("real/deep", tmp.filePath("link")));
    const struct {
        const char *what;
        QByteArray xdg, home; // empty: unset
        QByteArray folder;    // where the system finds the folder
    } cases[] = {
        {"XDG_CONFIG_HOME in Latin-1", base + "/caf\xE9", "", base + "/caf\xE9"},
        {"HOME in Latin-1", "", base + "/h\xF6me", base + "/h\xF6me/.config"},
        {"a parent after a link", base + "/link/../cfg", "", base + "/real/cfg"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case sets or unsets both variables, so no value carries over from the case before.
        for (const auto &[name, value] : {std::pair{"XDG_CONFIG_HOME", c.xdg}, std::pair{"HOME", c.home}}) {
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
        const rb::FolderItemPtr data = rb::SpecialFolder::ApplicationData();
        ASSERT_TRUE(data);
        EXPECT_TRUE(data->Directory());
        const rb::TextOutputStreamPtr out = data->Child("korvane.ini")->CreateTextFile();
        ASSERT_TRUE(out);
        out->WriteLine("found");
        EXPECT_TRUE(out->Close());
        const QByteArray file = c.folder + "/korvane.ini";
        // access takes the expected path as raw bytes, so the check never goes through QString
        // decoding.
        EXPECT_EQ(::access(file.constData(), F_OK), 0) << file.constData();
        // Removed here: QTemporaryDir reads names as text, and cannot remove one that is no UTF-8.
        ::remove(file.constData());
        ::rmdir(c.folder.constData());
    }
    ::rmdir((base + "/h\xF6me").constData());
    // Only the two entries made above are left. So no folder was made under the text form of a
    // Latin-1 name or at an unresolved "..".
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList({"link", "real"}))
        << "no other folder was made";
}

TEST(Folders, VolumeAndProgramFolder)
{
    ASSERT_TRUE(rb::Volume(0));
    EXPECT_EQ(rb::Volume(0)->NativePath(), "/");
    // Volume 0, the root, is the only one; 1 and -1 answer nil.
    EXPECT_FALSE(rb::Volume(1));
    EXPECT_FALSE(rb::Volume(-1));
    // An empty name gives the program's own folder, and other names are joined to it.
    EXPECT_EQ(rb::GetFolderItem("")->NativePath(), QCoreApplication::applicationDirPath());
    EXPECT_EQ(rb::GetFolderItem("plugins")->NativePath(),
              QCoreApplication::applicationDirPath() + "/plugins");
}

} // namespace
