#include "useful/Kozterulet.h"

#include <gtest/gtest.h>

#include <ostream>

// Readable failure messages; file-local so other test files may bring their own.
static void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

struct SplitCase final
{
    const char* line;
    const char* neve;
    const char* jellege;
    const char* hazszam;
    const char* epulet;
    const char* postafiok;
    bool bBontott;
};

void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << '"' << c.line << '"';
}

QString u8(const char* s)
{
    return QString::fromUtf8(s);
}

TKozterulet split(const QString& line, const QString& fallbackName = {}, const QString& fallbackNumber = {})
{
    TKozterulet result;
    KozteruletBontas(line, fallbackName, fallbackNumber, result);
    return result;
}

class KozteruletSplit : public testing::TestWithParam<SplitCase>
{
};

TEST_P(KozteruletSplit, FillsTheParts)
{
    const SplitCase& c = GetParam();
    const TKozterulet r = split(u8(c.line));
    EXPECT_EQ(r.neve, u8(c.neve));
    EXPECT_EQ(r.jellege, u8(c.jellege));
    EXPECT_EQ(r.hazszam, u8(c.hazszam));
    EXPECT_EQ(r.epulet, u8(c.epulet));
    EXPECT_EQ(r.postafiok, u8(c.postafiok));
    EXPECT_EQ(r.bBontott, c.bBontott);
}

// line, neve, jellege, hazszam, epulet, postafiok, bBontott
const SplitCase kWorkedExamples[] = {
    {"Petőfi Sándor utca 12/A fsz. 3", "Petőfi Sándor", "utca", "12/A", "fsz. 3", "", true},
    {"Szent István park utca 5", "Szent István park", "utca", "5", "", "", true},
    {"Kossuth u. 5", "Kossuth", "utca", "5", "", "", true},
    {"Teréz krt. 12", "Teréz", "körút", "12", "", "", true},
    {"Budai ut 12", "Budai", "út", "12", "", "", true},
    {"Dózsa György út 20 B épület 3. emelet", "Dózsa György", "út", "20", "B épület 3", "", true},
    {"Pf. 123", "", "", "", "", "123", true},
    {"Postafiók 123", "", "", "", "", "123", true},
    {"Hrsz. 1234/5", "Hrsz. 1234/5", "", "", "", "", true},
    {"Külterület 12", "külterület", "", "12", "", "", true},
    {"Alsóerdősor 5", "Alsóerdősor", "", "5", "", "", true},
    {"Kossuth Lajos tér", "", "", "", "", "", false},
};
INSTANTIATE_TEST_SUITE_P(WorkedExamples, KozteruletSplit, testing::ValuesIn(kWorkedExamples));

const SplitCase kTypeWordCases[] = {
    // The later table entry wins although it stands earlier in the line.
    {"Rózsa tér kert 7", "Rózsa", "tér", "kert", "7", "", true},
    // Repeated entries count at their later place: "köz" (78) beats "kert" (62), "hegyhát" (52)
    // beats "hegyhát dűlő" (51).
    {"Alma köz kert 2", "Alma", "köz", "kert", "2", "", true},
    {"Bor hegyhát dűlő 5", "Bor", "hegyhát", "dűlő", "5", "", true},
    // A table word that carries its own dot.
    {"Kert hrsz. 12", "Kert", "hrsz.", "12", "", "", true},
    // Before a dot: the number starts right after it.
    {"Fő tér.5", "Fő", "tér", "5", "", "", true},
    // Matching ignores case, also for accented capitals; the stored parts keep theirs.
    {"KOSSUTH U. 5", "KOSSUTH", "utca", "5", "", "", true},
    {"SZÉCHENYI TÉR 1", "SZÉCHENYI", "tér", "1", "", "", true},
    // "İ" lowers into two characters; the cut must still fit the original line.
    {"İSTVÁN UTCA 5", "İSTVÁN", "utca", "5", "", "", true},
    // Glued type word: the first space splits, wherever the word stands.
    {"Arany János-telep 3", "Arany", "", "János-telep", "3", "", true},
    // Line that begins with a type word and has no space.
    {"Parkos", "Parkos", "", "", "", "", true},
};
INSTANTIATE_TEST_SUITE_P(TypeWords, KozteruletSplit, testing::ValuesIn(kTypeWordCases));

// Written without a space after the abbreviation, so that each rule's offset shows.
const SplitCase kAbbreviationCases[] = {
    {"Kossuth u.5", "Kossuth", "utca", "5", "", "", true},
    {"Kossuth u 5", "Kossuth", "utca", "5", "", "", true},
    {"Teréz krt.12", "Teréz", "körút", "12", "", "", true},
    {"Duna stny.14", "Duna", "sétány", "4", "", "", true},
    {"Kis dulo.7", "Kis", "dűlő", "7", "", "", true},
    {"Béke ltp.12", "Béke", "lakótelep", "2", "", "", true},
    {"Andrássy sgt.18", "Andrássy", "sugárút", "8", "", "", true},
    {"Pf.123", "", "", "", "", "123", true},
    // "pf." first leaves ": 55", then "pf.:" replaces it.
    {"Pf.: 55", "", "", "", "", "55", true},
    {"Pf.:55", "", "", "", "", "55", true},
    {"pf 77", "", "", "", "", "77", true},
    {"Hrsz.: 12/3", "Hrsz.: 12/3", "", "", "", "", true},
    {"Külterület,12", "külterület", "", "12", "", "", true},
    // A later rule overwrites an earlier one.
    {"Kossuth u. Pf. 3", "", "", "", "", "3", true},
};
INSTANTIATE_TEST_SUITE_P(Abbreviations, KozteruletSplit, testing::ValuesIn(kAbbreviationCases));

const SplitCase kBuildingPartAndTrimCases[] = {
    {"Fő utca 1 abcdefghijklmno", "Fő", "utca", "1", "abcdefghij", "", true},
    {"Fő utca 1   B", "Fő", "utca", "1", "B", "", true},
    {"\tFő utca 5\r\n", "Fő", "utca", "5", "", "", true},
    // Only characters up to U+0020 are trimmed; a no-break space stays.
    {"Fő utca 5\u00a0", "Fő", "utca", "5\u00a0", "", "", true},
};
INSTANTIATE_TEST_SUITE_P(BuildingPartAndTrim, KozteruletSplit, testing::ValuesIn(kBuildingPartAndTrimCases));

TEST(KozteruletFallback, ReplacesEmptyName)
{
    struct Case final
    {
        const char* line;
        const char* jellege;
        bool bBontott;
    };
    const Case cases[] = {
        {" utca 5", "utca", true}, // recognised, but nothing stands before the type word
        {"", "", false},
        {"Kossuth Lajos tér", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const TKozterulet r = split(u8(c.line), u8("  Petőfi tér\t"), u8(" 7/B "));
        EXPECT_EQ(r.neve, u8("Petőfi tér"));
        EXPECT_EQ(r.hazszam, u8("7/B"));
        EXPECT_EQ(r.jellege, u8(c.jellege));
        EXPECT_TRUE(r.epulet.isEmpty());
        EXPECT_TRUE(r.postafiok.isEmpty());
        EXPECT_EQ(r.bBontott, c.bBontott);
    }
}

TEST(KozteruletFallback, NotUsedForPostBox)
{
    const TKozterulet r = split(u8("Pf. 9"), u8("Petőfi tér"), u8("7"));
    EXPECT_TRUE(r.neve.isEmpty());
    EXPECT_TRUE(r.hazszam.isEmpty());
    EXPECT_EQ(r.postafiok, u8("9"));
}

TEST(KozteruletRecord, KeepsUntouchedFieldsAndResetsTheOthers)
{
    TKozterulet r;
    r.iranyitoszam = u8("1051");
    r.telepules = u8("Budapest");
    r.lepcsohaz = u8("II");
    r.szint = u8("3");
    r.ajto = u8("12");
    r.neve = u8("régi");
    r.jellege = u8("tér");
    r.hazszam = u8("1");
    r.epulet = u8("A");
    r.postafiok = u8("44");
    r.bBontott = true;

    KozteruletBontas(u8("Kossuth Lajos tér"), {}, {}, r);

    EXPECT_EQ(r.iranyitoszam, u8("1051"));
    EXPECT_EQ(r.telepules, u8("Budapest"));
    EXPECT_EQ(r.lepcsohaz, u8("II"));
    EXPECT_EQ(r.szint, u8("3"));
    EXPECT_EQ(r.ajto, u8("12"));
    EXPECT_TRUE(r.neve.isEmpty());
    EXPECT_TRUE(r.jellege.isEmpty());
    EXPECT_TRUE(r.hazszam.isEmpty());
    EXPECT_TRUE(r.epulet.isEmpty());
    EXPECT_TRUE(r.postafiok.isEmpty());
    EXPECT_FALSE(r.bBontott);
}

} // namespace
