#include "useful/Kozterulet.h"

#include <array>

#include <iterator>

namespace {

// Kovador's list of public-place types. The order decides ties (the latest match wins), so the
// two repeated words ("hegyhát", "köz") stay at both of their places.
constexpr QStringView kTypeWords[] = {
    u"akna",
    u"akna-alsó",
    u"akna-felső",
    u"alagút",
    u"alsórakpart",
    u"arborétum",
    u"autóút",
    u"barakképület",
    u"barlang",
    u"bejáró",
    u"bekötőút",
    u"bánya",
    u"bányatelep",
    u"bástya",
    u"bástyája",
    u"csárda",
    u"csónakházak",
    u"domb",
    u"dűlő",
    u"dűlők",
    u"dűlősor",
    u"dűlőterület",
    u"dűlőút",
    u"egyetemváros",
    u"egyéb",
    u"elágazás",
    u"emlékút",
    u"erdészház",
    u"erdészlak",
    u"erdő",
    u"erdősor",
    u"fasor",
    u"fasora",
    u"felső",
    u"forduló",
    u"főmérnökség",
    u"főtér",
    u"főút",
    u"föld",
    u"gyár",
    u"gyártelep",
    u"gyárváros",
    u"gyümölcsös",
    u"gát",
    u"gátsor",
    u"gátőrház",
    u"határsor",
    u"határút",
    u"hegy",
    u"hegyhát",
    u"hegyhát dűlő",
    u"hegyhát",
    u"köz",
    u"hrsz",
    u"hrsz.",
    u"ház",
    u"hídfő",
    u"iskola",
    u"játszótér",
    u"kapu",
    u"kastély",
    u"kert",
    u"kertsor",
    u"kerület",
    u"kilátó",
    u"kioszk",
    u"kocsiszín",
    u"kolónia",
    u"korzó",
    u"kultúrpark",
    u"kunyhó",
    u"kör",
    u"körtér",
    u"körvasútsor",
    u"körzet",
    u"körönd",
    u"körút",
    u"köz",
    u"kút",
    u"kültelek",
    u"lakóház",
    u"lakókert",
    u"lakónegyed",
    u"lakópark",
    u"lakótelep",
    u"lejtő",
    u"lejáró",
    u"liget",
    u"lépcső",
    u"major",
    u"malom",
    u"menedékház",
    u"munkásszálló",
    u"mélyút",
    u"műút",
    u"oldal",
    u"orom",
    u"park",
    u"parkja",
    u"parkoló",
    u"part",
    u"pavilon",
    u"piac",
    u"pihenő",
    u"pince",
    u"pincesor",
    u"postafiók",
    u"puszta",
    u"pálya",
    u"pályaudvar",
    u"rakpart",
    u"repülőtér",
    u"rész",
    u"rét",
    u"sarok",
    u"sor",
    u"sora",
    u"sportpálya",
    u"sporttelep",
    u"stadion",
    u"strandfürdő",
    u"sugárút",
    u"szer",
    u"sziget",
    u"szivattyútelep",
    u"szállás",
    u"szállások",
    u"szél",
    u"szőlő",
    u"szőlőhegy",
    u"szőlők",
    u"sánc",
    u"sávház",
    u"sétány",
    u"tag",
    u"tanya",
    u"tanyák",
    u"telep",
    u"temető",
    u"tere",
    u"tető",
    u"turistaház",
    u"téli kikötő",
    u"tér",
    u"tömb",
    u"udvar",
    u"utak",
    u"utca",
    u"utcája",
    u"vadaskert",
    u"vadászház",
    u"vasúti megálló",
    u"vasúti őrház",
    u"vasútsor",
    u"vasútállomás",
    u"vezetőút",
    u"villasor",
    u"vágóhíd",
    u"vár",
    u"várköz",
    u"város",
    u"vízmű",
    u"völgy",
    u"zsilip",
    u"zug",
    u"állat és növ.kert",
    u"állomás",
    u"árnyék",
    u"árok",
    u"átjáró",
    u"őrház",
    u"őrházak",
    u"őrházlak",
    u"út",
    u"útja",
    u"útőrház",
    u"üdülő",
    u"üdülő-part",
    u"üdülő-sor",
    u"üdülő-telep",
    u"körútja",
};
static_assert(std::size(kTypeWords) == 181);

enum class RuleKind {
    Street,    // name before the pattern, fixed type, house number after it
    PostBox,   // only the box number is kept
    LotNumber, // the marker and all after it become the name
    Outskirts, // the word itself is the name
};

struct AbbreviationRule final
{
    QStringView pattern;
    RuleKind kind;
    QStringView jellege;
    qsizetype offset; // where the number starts, counted from the start of the match
};

// Tested in this order; a later match overwrites an earlier one.
constexpr AbbreviationRule kRules[] = {
    {u" u.", RuleKind::Street, u"utca", 3},        {u" u ", RuleKind::Street, u"utca", 3},
    {u" krt", RuleKind::Street, u"körút", 5},      {u" stny.", RuleKind::Street, u"sétány", 7},
    {u" ut ", RuleKind::Street, u"út", 4},         {u" dulo", RuleKind::Street, u"dűlő", 6},
    {u" ltp.", RuleKind::Street, u"lakótelep", 6}, {u"pf.", RuleKind::PostBox, {}, 3},
    {u"pf.:", RuleKind::PostBox, {}, 4},           {u"pf ", RuleKind::PostBox, {}, 3},
    {u"postafiók ", RuleKind::PostBox, {}, 10},    {u"hrsz.:", RuleKind::LotNumber, {}, 0},
    {u"hrsz.", RuleKind::LotNumber, {}, 0},        {u"külterület", RuleKind::Outskirts, {}, 11},
    {u" sgt.", RuleKind::Street, u"sugárút", 6},
};

// Delphi's Trim: everything up to U+0020 goes, other Unicode spaces stay.
QString blankTrimmed(QStringView s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && s[begin].unicode() <= 0x20)
        ++begin;
    while (end > begin && s[end - 1].unicode() <= 0x20)
        --end;
    return s.sliced(begin, end - begin).toString();
}

// The search patterns of the type words, made once: " word ", " word." and "word ".
struct TypeWordPatterns
{
    std::array<QString, std::size(kTypeWords)> spaced;
    std::array<QString, std::size(kTypeWords)> dotted;
    std::array<QString, std::size(kTypeWords)> trailing;
};

const TypeWordPatterns& typeWordPatterns()
{
    static const TypeWordPatterns patterns = [] {
        TypeWordPatterns p;
        for (size_t i = 0; i < std::size(kTypeWords); ++i) {
            const QString word = kTypeWords[i].toString();
            p.spaced[i] = u' ' + word + u' ';
            p.dotted[i] = u' ' + word + u'.';
            p.trailing[i] = word + u' ';
        }
        return p;
    }();
    return patterns;
}

// The part from a 0-based index to the end; empty past the end.
QStringView restFrom(QStringView s, qsizetype index)
{
    return index >= s.size() ? QStringView() : s.sliced(index);
}

// Positions found in the lower-case form cut the original, so both must have the same length.
QString lowerSameLength(const QString& s)
{
    QString lower = s.toLower();
    if (lower.size() == s.size())
        return lower;
    // A few capitals (İ) lower into two characters; map them one by one instead.
    lower = s;
    for (QChar& c : lower)
        c = c.toLower();
    return lower;
}

} // namespace

void KozteruletBontas(const QString& line, const QString& fallbackName, const QString& fallbackHouseNumber,
                      TKozterulet& result)
{
    result.neve.clear();
    result.jellege.clear();
    result.hazszam.clear();
    result.epulet.clear();
    result.postafiok.clear();
    result.bBontott = false;

    const QStringView text(line);
    const QString lower = lowerSameLength(line);

    // " word " or " word.": the scan runs through the whole table, so the latest entry wins.
    const TypeWordPatterns& patterns = typeWordPatterns();
    const auto scanTypeWords = [&](const auto& wordPatterns, qsizetype numberOffset) {
        for (size_t i = 0; i < std::size(kTypeWords); ++i) {
            const QStringView word = kTypeWords[i];
            const qsizetype at = lower.indexOf(wordPatterns[i]);
            if (at < 0)
                continue;
            result.neve = blankTrimmed(text.first(at + 1));
            result.jellege = word.toString();
            result.hazszam = blankTrimmed(restFrom(text, at + word.size() + numberOffset));
            result.bBontott = true;
        }
    };
    scanTypeWords(patterns.spaced, 1);
    if (!result.bBontott)
        scanTypeWords(patterns.dotted, 2);

    if (!result.bBontott) {
        for (const AbbreviationRule& rule : kRules) {
            const qsizetype at = lower.indexOf(rule.pattern);
            if (at < 0)
                continue;
            switch (rule.kind) {
            case RuleKind::Street:
                result.neve = blankTrimmed(text.first(at + 1));
                result.jellege = rule.jellege.toString();
                result.hazszam = blankTrimmed(restFrom(text, at + rule.offset));
                break;
            case RuleKind::PostBox:
                result.neve.clear();
                result.jellege.clear();
                result.hazszam.clear();
                result.postafiok = blankTrimmed(restFrom(text, at + rule.offset));
                break;
            case RuleKind::LotNumber:
                result.neve = blankTrimmed(restFrom(text, at));
                result.jellege.clear();
                result.hazszam.clear();
                break;
            case RuleKind::Outskirts:
                result.neve = rule.pattern.toString();
                result.jellege.clear();
                result.hazszam = blankTrimmed(restFrom(text, at + rule.offset));
                break;
            }
            result.bBontott = true;
        }
    }

    // A type word glued to the name ("Alsóerdősor 5"): the first space separates name and number.
    if (!result.bBontott) {
        for (const QString& pattern : patterns.trailing) {
            if (!lower.contains(pattern))
                continue;
            const qsizetype space = text.indexOf(u' ');
            result.neve = blankTrimmed(text.first(space + 1));
            result.hazszam = blankTrimmed(restFrom(text, space + 1));
            result.bBontott = true;
            break;
        }
    }

    if (!result.bBontott) {
        for (const QStringView word : kTypeWords) {
            if (!lower.startsWith(word))
                continue;
            result.neve = blankTrimmed(text);
            result.bBontott = true;
            break;
        }
    }

    if (result.postafiok.isEmpty() && !result.neve.isEmpty()) {
        const QString number = blankTrimmed(result.hazszam);
        const qsizetype space = number.indexOf(u' ');
        if (space >= 0) {
            result.hazszam = blankTrimmed(QStringView(number).first(space));
            result.epulet = blankTrimmed(QStringView(number).mid(space + 1, 10));
        }
    }

    // Nothing usable before the type word, or nothing recognised: the caller's values stand in.
    if (result.postafiok.isEmpty() && result.neve.isEmpty()) {
        result.neve = blankTrimmed(fallbackName);
        result.hazszam = blankTrimmed(fallbackHouseNumber);
    }
}
