// The background service's section of kd.ini: the ten keys with their defaults, "T" exactly
// as on, the save of all ten in the service's order with every other line kept byte for byte.

#include "data/KdIni.h"
#include "tools/KDService.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <ostream>
#include <stdexcept>
#include <sys/stat.h>

// Gives failure messages the bytes as text instead of GoogleTest's generic dump.
static void PrintTo(const QByteArray& b, std::ostream* os)
{
    *os << '"' << b.toStdString() << '"';
}

namespace {

using namespace Qt::StringLiterals;
using tools::KdServiceSettings;

// Holds one kd.ini in a folder of its own for each test. The helpers go through the service's read
// and write functions, so the tests compare whole settings objects or whole files.
class KdServiceTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString ini() const { return m_dir.filePath(u"kd.ini"_s); }
    // Truncates an existing file, so nothing of an earlier round stays behind.
    void writeBytes(const QByteArray& bytes) const
    {
        QFile f(ini());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    QByteArray readBytes() const
    {
        QFile f(ini());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
    // Opens the file anew on every call, so what it returns comes from the disk and not from the
    // object that wrote.
    KdServiceSettings read() const { return tools::readKdServiceSettings(KdIni(ini())); }
    void write(const KdServiceSettings& s) const
    {
        KdIni file(ini());
        tools::writeKdServiceSettings(file, s);
    }

    QTemporaryDir m_dir;
};

// The expected defaults, spelled out here so that a changed default in the code fails the tests.
// The switches stand in the order eki, kereso, ocr, barcodeprocess, api, naplozas; only the first
// is on.
KdServiceSettings defaults()
{
    KdServiceSettings s;
    s.switches = {true, false, false, false, false, false};
    s.ocrmaxpagenumber = u"1000"_s;
    s.serviceport = QString();
    s.runhour = u"05"_s;
    s.runminute = u"00"_s;
    return s;
}

TEST_F(KdServiceTest, MissingFileSectionOrKeysGiveTheDefaults)
{
    // In the last file eki and runhour stand under [other] and must not be taken for the
    // service's.
    const QByteArray files[] = {
        {}, // no file at all
        "[database]\r\ndatabaseplace=/adat/posta.gdb\r\n",
        "[kdservice]\r\n",
        "[kdservice]\r\nunrelated=1\r\n[other]\r\neki=F\r\nrunhour=11\r\n",
    };
    for (const QByteArray& bytes : files) {
        SCOPED_TRACE(bytes.toStdString());
        // The first round needs the file to be absent; there the call finds nothing and its result
        // is ignored.
        QFile::remove(ini());
        if (!bytes.isEmpty())
            writeBytes(bytes);
        EXPECT_EQ(read(), defaults());
    }
}

TEST_F(KdServiceTest, OnlyACapitalTChecksASwitch)
{
    // Blanks are already trimmed when the value is compared, so " T " counts as on.
    const std::pair<const char*, bool> values[] = {
        {"T", true},     {"t", false}, {"F", false}, {"", false},
        {"TRUE", false}, {"Y", false}, {"1", false}, {" T ", true}, // blanks round a value are no part of it
    };
    const auto& keys = tools::kdServiceSwitchKeys();
    for (size_t k = 0; k < keys.size(); ++k) {
        for (const auto& [value, on] : values) {
            SCOPED_TRACE(keys[k].toStdString() + "=" + value);
            writeBytes("[kdservice]\r\n" + keys[k].toUtf8() + "=" + value + "\r\n");
            // eki is on by default, so for it "t" or an empty value must switch off what a missing
            // key would leave on.
            KdServiceSettings expected = defaults();
            expected.switches[k] = on;
            EXPECT_EQ(read(), expected);
        }
    }
}

TEST_F(KdServiceTest, TextsAreReadAsStoredAndAnEmptyValueIsNoDefault)
{
    // Section and key are found in other letter cases. "7x" and "-3" come back unchanged, so
    // reading does not check for numbers.
    writeBytes("[KDService]\r\nRunHour=7x\r\nrunminute=\r\nserviceport=8080\r\nocrmaxpagenumber=-3\r\n"
               "kereso=T\r\n");
    KdServiceSettings expected = defaults();
    expected.switches[1] = true;
    expected.runhour = u"7x"_s;
    // "runminute=" is present, so the default "00" does not apply.
    expected.runminute = QString();
    expected.serviceport = u"8080"_s;
    expected.ocrmaxpagenumber = u"-3"_s;
    EXPECT_EQ(read(), expected);
}

TEST_F(KdServiceTest, SavingTheDefaultsWritesAllTenKeysInTheServicesOrder)
{
    write(defaults());
    // An empty serviceport is still written as a line of its own, so all ten keys are there
    // afterwards.
    EXPECT_EQ(readBytes(), "[kdservice]\r\neki=T\r\nkereso=F\r\nocr=F\r\nbarcodeprocess=F\r\napi=F\r\n"
                           "naplozas=F\r\nocrmaxpagenumber=1000\r\nserviceport=\r\nrunhour=05\r\n"
                           "runminute=00\r\n");
    EXPECT_EQ(read(), defaults());
}

TEST_F(KdServiceTest, SavingKeepsEveryOtherLineByteForByte)
{
    // Windows-1250 letters, a comment, odd spacing, a key in other letters, blank lines, other
    // sections before and after, and no line end at the very end.
    const QByteArray before = "; Kovador be\xE1ll\xEDt\xE1sai\r\n"
                              "[database]\r\n"
                              "databaseplace=C:\\Adat\\POSTA.GDB\r\n"
                              "password=\xF5r\xFCl\r\n"
                              "\r\n"
                              "[KDSERVICE]\r\n"
                              "EKI = t\r\n"
                              "; a megjegyz\xE9s marad\r\n"
                              "runhour=23\r\n"
                              "ismeretlen=\xE1rv\xEDzt\xFBr\xF5\r\n"
                              "\r\n"
                              "[masik]\r\n"
                              "kereso=T";
    writeBytes(before);
    KdServiceSettings s;
    s.switches = {true, true, false, true, false, true};
    s.ocrmaxpagenumber = u"abc"_s; // unchecked, unconverted
    s.serviceport = u"8 0 8 0"_s;
    s.runhour = QString(); // an empty box writes an empty value
    s.runminute = u"ő"_s;
    write(s);
    // Keys already present are changed where they stand: "EKI = t" keeps its spelling and blanks.
    // The missing ones are added in the service's order behind the last line of the section that
    // isn't blank. The kereso of [masik] stays as it is, still without a line end.
    EXPECT_EQ(readBytes(), "; Kovador be\xE1ll\xEDt\xE1sai\r\n"
                           "[database]\r\n"
                           "databaseplace=C:\\Adat\\POSTA.GDB\r\n"
                           "password=\xF5r\xFCl\r\n"
                           "\r\n"
                           "[KDSERVICE]\r\n"
                           "EKI = T\r\n"
                           "; a megjegyz\xE9s marad\r\n"
                           "runhour=\r\n"
                           "ismeretlen=\xE1rv\xEDzt\xFBr\xF5\r\n"
                           "kereso=T\r\n"
                           "ocr=F\r\n"
                           "barcodeprocess=T\r\n"
                           "api=F\r\n"
                           "naplozas=T\r\n"
                           "ocrmaxpagenumber=abc\r\n"
                           "serviceport=8 0 8 0\r\n"
                           "runminute=\xF5\r\n"
                           "\r\n"
                           "[masik]\r\n"
                           "kereso=T"_ba);
    // The empty runhour comes back as empty, not as the default "05".
    EXPECT_EQ(read(), s);
}

TEST_F(KdServiceTest, AValueWithALineBreakWritesNothing)
{
    const QByteArray before = "[kdservice]\r\neki=F\r\n";
    // A pair, a lone "\n" and a lone "\r" each count as a line break. The first would otherwise
    // add an eki line of its own.
    for (const QString& broken : {u"8080\r\neki=T"_s, u"\n"_s, u"a\rb"_s}) {
        writeBytes(before);
        KdServiceSettings s = defaults();
        // serviceport is the eighth key saved, and the defaults would turn eki=F into T before it.
        // The bytes stay the same only if all values are checked before the first write.
        s.serviceport = broken;
        try {
            write(s);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()),
                      u"A(z) \"serviceport\" beállítás értéke nem tartalmazhat sortörést; a beállítások nem "
                      "lettek mentve."_s);
        }
        EXPECT_EQ(readBytes(), before);
    }
}

TEST_F(KdServiceTest, AReadOnlyFileIsNamedAndKeepsItsBytes)
{
    // Both values differ from the defaults being saved, so even a partial write would show.
    const QByteArray before = "[kdservice]\r\neki=F\r\nrunhour=11\r\n";
    writeBytes(before);
    const QByteArray name = QFile::encodeName(ini());
    // No write bit for anybody; the refusal must also come when the tests run as root.
    ASSERT_EQ(::chmod(name.constData(), 0444), 0);
    try {
        write(defaults());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(
            QString::fromUtf8(e.what()),
            u"A beállítási fájl nem írható: %1: a fájl írásvédett (hozzáférés megtagadva)"_s.arg(ini()));
    }
    ::chmod(name.constData(), 0600);
    EXPECT_EQ(readBytes(), before);
    // The refused save leaves no other file in the folder, hidden ones included.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{u"kd.ini"_s});
}

} // namespace
