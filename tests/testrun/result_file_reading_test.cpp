// Reading a result file off the disk: what is not a regular file, what changes while it
// is read, and a long file read whole with the parser's padding behind it.
#include "platform/WholeFileReader.h"
#include "testrun/ResultFileFastDecoder.h"
#include "testrun/SavedTestResult.h"

#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

std::string s(const QString& text) { return text.toStdString(); }

// Gives back the path once the bytes are taken in full, and a null string when opening fails or
// the write comes up short, so a caller can test the result with isEmpty(). The file is closed,
// and its buffer flushed, when `out` goes out of scope.
QString writeFile(const QString& path, const QByteArray& bytes) {
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) return {};
    return path;
}

// A fixture that cannot be opened comes back as empty bytes, so callers check for content before
// they build on it.
QByteArray fixtureBytes(const char* name) {
    QFile in(QStringLiteral(TESTRUN_FIXTURES "/") + QLatin1String(name));
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// Padding behind the text is there and zero, as the parser needs it.
void expectPadded(const WholeFileReader::Bytes& bytes, std::size_t padding) {
    // The capacity is checked first because the loop reads beyond size(). A failed ASSERT leaves
    // just this helper; the calling test goes on.
    ASSERT_GE(bytes.capacity(), bytes.size() + padding);
    for (std::size_t i = 0; i < padding; ++i) ASSERT_EQ(bytes.data()[bytes.size() + i], '\0') << i;
}

}  // namespace

TEST(ResultFileReading, RefusesWhatIsNotARegularFileWithoutWaiting) {
    const QString folder = TestEnvironment::makeTempFolder("kinds");
    const QString fifo = folder + "/pipe.json";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    writeFile(folder + "/empty.json", {});
    struct Case {
        QString path;
        QString message;
        QString informative;
    };
    // The first four are turned down while reading and give a reason. The empty file is a regular
    // one and gets as far as the JSON check, so its message differs and its reason is blank.
    const Case cases[] = {
        // Opening a pipe for reading would wait for a writer that never comes.
        {fifo, "Could not read \"pipe.json\".", "It is not a regular file (a pipe, socket or device)."},
        {folder, "Could not read \"" + folder.section('/', -1) + "\".", "It is a folder, not a file."},
        {folder + "/gone.json", "Could not read \"gone.json\".", "No such file or directory"},
        {"/dev/zero", "Could not read \"zero\".", "It is not a regular file (a pipe, socket or device)."},
        {folder + "/empty.json", "\"empty.json\" is not a valid JSON file.", ""},
    };
    for (const Case& c : cases) {
        QElapsedTimer timer;
        timer.start();
        const OpenedResultFile opened = openResultFile(c.path);
        EXPECT_LT(timer.elapsed(), 5000) << s(c.path);
        ASSERT_TRUE(opened.alert.has_value()) << s(c.path);
        EXPECT_FALSE(opened.record.has_value()) << s(c.path);
        EXPECT_EQ(opened.alert->message, c.message) << s(c.path);
        EXPECT_EQ(opened.alert->informativeText, c.informative) << s(c.path);
    }
}

TEST(ResultFileReading, AFileCutShortWhileOpenIsAnErrorAndOneThatGrewIsReadWhole) {
    const QByteArray text = fixtureBytes("minimal-v1.json");
    ASSERT_FALSE(text.isEmpty());
    const QString folder = TestEnvironment::makeTempFolder("changing");

    const QString cut = writeFile(folder + "/cut.json", text);
    // The reader opens the file here, before the cut, and so knows the full length that the error
    // text below gives as its second number.
    WholeFileReader shortened(cut);
    ASSERT_TRUE(shortened.isOpen()) << s(shortened.errorText());
    ASSERT_TRUE(QFile::resize(cut, text.size() / 2));
    EXPECT_FALSE(shortened.readAll(fastDecoderPadding, 1 << 20).has_value());
    EXPECT_EQ(shortened.errorText(), QStringLiteral("The file became shorter while it was read (%1 of %2 bytes).")
                                         .arg(text.size() / 2)
                                         .arg(text.size()));

    const QString grown = writeFile(folder + "/grown.json", text);
    WholeFileReader growing(grown);
    ASSERT_TRUE(growing.isOpen());
    {
        // The inner scope closes the file, which puts the two newlines on disk before the reader
        // goes on.
        QFile append(grown);
        ASSERT_TRUE(append.open(QIODevice::Append));
        append.write("\n\n");
    }
    // The limit of 1048576 bytes has to stay above the fixture's length plus two, or this read
    // would be refused as well.
    const auto bytes = growing.readAll(fastDecoderPadding, 1 << 20);
    ASSERT_TRUE(bytes.has_value()) << s(growing.errorText());
    EXPECT_EQ(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())), text + "\n\n");
    expectPadded(*bytes, fastDecoderPadding);

    // Growing past the largest size the caller takes is refused, not read on and on.
    WholeFileReader tooLong(grown);
    EXPECT_FALSE(tooLong.readAll(fastDecoderPadding, 100).has_value());
    EXPECT_EQ(tooLong.errorText(), "The file is larger than 100 bytes.");
}

TEST(ResultFileReading, ReadsALongFileWholeAndOpensIt) {
    // Several read pieces long, so the pieces meet in the right places.
    QByteArray text = fixtureBytes("minimal-v1.json");
    // The last closing brace ends the outermost object, so text put in front of it becomes one
    // more member there.
    const qsizetype end = text.lastIndexOf('}');
    ASSERT_GT(end, 0);
    QByteArray letters(20 << 20, 'a');
    // Marks every 4093rd letter so that a misplaced piece shows: index 0 stays 'a', 4093 becomes
    // 'l' (4093 % 26 is 11) and 8186 becomes 'w'.
    for (qsizetype i = 0; i < letters.size(); i += 4093) letters[i] = static_cast<char>('a' + i % 26);
    const QByteArray filler = ", \"x\": \"" + letters + "\"";
    text.insert(end, filler);
    const QString path = writeFile(TestEnvironment::makeTempFolder("long") + "/long.json", text);
    ASSERT_FALSE(path.isEmpty());

    WholeFileReader reader(path);
    ASSERT_EQ(reader.size(), text.size());
    const auto bytes = reader.readAll(fastDecoderPadding, qint64(1) << 30);
    ASSERT_TRUE(bytes.has_value()) << s(reader.errorText());
    ASSERT_EQ(bytes->size(), static_cast<std::size_t>(text.size()));
    // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of more than 20
    // million bytes.
    EXPECT_TRUE(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())) == text);
    expectPadded(*bytes, fastDecoderPadding);

    const OpenedResultFile opened = openResultFile(path);
    ASSERT_TRUE(opened.record.has_value()) << s(opened.alert->informativeText);
    EXPECT_EQ(opened.record->hostname, "render-07");
    // The record opened from disk must match what the strict decoder makes of the same text;
    // comparing the JSON covers whatever toJson writes.
    EXPECT_EQ(toJson(*opened.record), toJson(*decodeResultFileStrict(text, "long.json").record));
}
