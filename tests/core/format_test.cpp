/*
 * Pins down the exact results of the Format functions: numbers and byte counts turned into text,
 * text parsed back into numbers, and outside text cleaned for the screen and the log. Most tests
 * run a table of inputs through one function and stream the input into the failure message, so a
 * failing row names itself. The tests share no state and can run in any order.
 */
#include "core/Format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(Format, ByteCountTable) {
    // Units step by 1024 and the precision grows with them: 1536 bytes are 1.5 KB but read "2 KB",
    // while MB keeps one decimal and GB two, with trailing zeros dropped.
    const struct { std::int64_t bytes; const char* text; } cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1024, "1 KB"},
        {1536, "2 KB"},
        {1024 * 1024, "1 MB"},
        {1572864, "1.5 MB"},
        {536870912, "512 MB"},
        {1073741824, "1 GB"},
        {1610612736, "1.5 GB"},
        {1342177280, "1.25 GB"},
        {4294967296, "4 GB"},
        {17179869184, "16 GB"},
        {1099511627776, "1 TB"},
        {1048575, "1 MB"},  // 1023.999 KB rounds up into the next unit
    };
    for (const auto& c : cases) EXPECT_EQ(Format::byteCount(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
}

TEST(Format, ShortestDecimalAddsPointZeroToWholeNumbers) {
    EXPECT_EQ(Format::shortestDecimal(2.0), "2.0");
    EXPECT_EQ(Format::shortestDecimal(0.1), "0.1");
    EXPECT_EQ(Format::shortestDecimal(60.0), "60.0");
    EXPECT_EQ(Format::shortestDecimal(0.25), "0.25");
    // Text in exponent form gets no ".0" added.
    EXPECT_EQ(Format::shortestDecimal(1e-7), "1e-07");
}

TEST(Format, FixedIgnoresLocale) {
    EXPECT_EQ(Format::fixed(1234.5678, 2), "1234.57");
    EXPECT_EQ(Format::fixed(0.0, 1), "0.0");
    // 2.5 is exact in binary, so this is a true tie, and it goes to the even neighbour 2, not to
    // 3.
    EXPECT_EQ(Format::fixed(2.5, 0), "2");
}

TEST(Format, ParseDoubleNeedsTheWholeText) {
    const struct { const char* text; std::optional<double> value; } cases[] = {
        {"0.5", 0.5}, {"5e-1", 0.5}, {"1e-1", 0.1}, {"120", 120.0}, {"-1", -1.0}, {"0", 0.0},
        {" 0.5", std::nullopt}, {"0.5 ", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt},
        {"0,5", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Format::parseDouble(QString::fromLatin1(c.text)), c.value) << c.text;
    // NaN is unequal even to itself, so it could not be a row compared with EXPECT_EQ above.
    EXPECT_TRUE(std::isinf(*Format::parseDouble(u"inf")));
    EXPECT_TRUE(std::isnan(*Format::parseDouble(u"nan")));
}

TEST(Format, ForLogDropsControlCharactersAndCaps) {
    // Only the escape character itself goes; the printable rest of the sequence, "[0m", stays.
    EXPECT_EQ(Format::forLog(u"a\nb\tc\x1b[0m"), "abc[0m");
    EXPECT_EQ(Format::forLog(QString(1000, QLatin1Char('x')), 10).size(), 10);
    // A cut never leaves half of a character outside the Basic Multilingual Plane.
    EXPECT_EQ(Format::forLog(u"abc\U0001F600def", 4), "abc");
    // The cap counts UTF-16 units and the emoji takes two: 3 + 2 fits in 5, while a cap of 4 would
    // split the pair, so the whole character is dropped.
    EXPECT_EQ(Format::forLog(u"abc\U0001F600def", 5), u"abc\U0001F600");
}

TEST(Format, ParseByteSizeTable) {
    // Suffixes are powers of 1024 in either case, and outer spaces are allowed, unlike in
    // parseDouble. Zero counts as no size, and 99999999999TB, about 1.1e23 bytes, is refused
    // because it exceeds 64 bits.
    const struct { const char* text; std::optional<std::uint64_t> bytes; } cases[] = {
        {"64K", 65536}, {"64KB", 65536}, {"1MB", 1048576}, {"1m", 1048576}, {"512MB", 536870912},
        {"1GB", 1073741824}, {"2T", 2199023255552}, {"3221225472", 3221225472}, {" 16MB ", 16777216},
        {"0", std::nullopt}, {"0MB", std::nullopt}, {"", std::nullopt}, {"MB", std::nullopt},
        {"1.5GB", std::nullopt}, {"-1", std::nullopt}, {"99999999999TB", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Format::parseByteSize(QString::fromLatin1(c.text)), c.bytes) << c.text;
}

TEST(Format, OutsideTextLosesWhatHidesOrReordersItOnScreenAndInTheLog) {
    struct Case {
        QString in;
        QString out;
    };
    // Right-to-left override: on screen, "gpj.exe" after it would read as "exe.jpg".
    const QString rlo = QString(QChar(0x202E));
    const QString pdf = QString(QChar(0x202C));
    const QString isolate = QString(QChar(0x2067));
    for (const Case& c : {
             Case{"render-07", "render-07"},
             Case{"evil\nhost\tname\x1b[2J", "evilhostname[2J"},
             Case{rlo + "gpj.exe", "gpj.exe"},
             Case{rlo + "gnp.exe" + pdf + " client", "gnp.exe client"},
             Case{"a" + isolate + "b" + QChar(0x200F), "ab"},
             Case{"a" + QString(QChar(0x200E)) + "b" + QChar(0x2066) + "c" + QChar(0x202A) + "d", "abcd"},
             Case{"line" + QString(QChar(0x2028)) + "break" + QChar(0x2029), "linebreak"},
             Case{QString::fromUtf8("Grüße-Mac 🎬"), QString::fromUtf8("Grüße-Mac 🎬")},
         }) {
        EXPECT_EQ(Format::displayText(c.in), c.out) << c.in.toStdString();
        EXPECT_EQ(Format::forLog(c.in), c.out) << c.in.toStdString();
    }
    // The ellipsis comes on top of the cap, so the result has 11 characters, whereas forLog cuts
    // to the cap with no mark.
    EXPECT_EQ(Format::displayText(QString(500, 'x'), 10), QString(10, 'x') + QChar(0x2026));
}
