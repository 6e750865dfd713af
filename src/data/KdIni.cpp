#include "data/KdIni.h"

#include <array>

namespace {

// The stored digit d stands for kDigitImage[d]; a one-to-one map with no fixed digit.
constexpr std::array<char, 10> kDigitImage = {'7', '3', '9', '0', '5', '8', '1', '4', '2', '6'};

constexpr std::array<char, 10> inverted(const std::array<char, 10>& image)
{
    std::array<char, 10> inverse{};
    for (int d = 0; d < 10; ++d)
        inverse[image[d] - '0'] = char('0' + d);
    return inverse;
}

constexpr std::array<char, 10> kDigitSource = inverted(kDigitImage);

bool allDigits(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// Both directions read the text from its end and map each digit, so they differ only in the table.
QString reverseMapped(const QString& text, const std::array<char, 10>& table)
{
    if (!allDigits(text))
        return text;
    QString result;
    result.reserve(text.size());
    for (qsizetype i = text.size() - 1; i >= 0; --i)
        result.append(QLatin1Char(table[text.at(i).unicode() - u'0']));
    return result;
}

} // namespace

QString DecodePassword(const QString& stored)
{
    return reverseMapped(stored, kDigitImage);
}

QString EncodePassword(const QString& plain)
{
    return reverseMapped(plain, kDigitSource);
}
