/*
 * Reads a source tree line by line as text to collect its include lines, and writes small trees
 * for tests to read the same way.
 */
#include "support/SourceTree.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

namespace testenv {

QString sourceDir()
{
    return QStringLiteral(DORVAK_FIXTURES_DIR "/../../src");
}

std::vector<Include> includesUnder(const QString& dir)
{
    // Anchored at the line start, so an include after // isn't matched. Group 1 is the opening
    // sign, which decides quoted; group 2 is the target.
    static const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s+([<\"])([^>\"]+)[>\"]"));
    std::vector<Include> found;
    QDirIterator it(dir, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(dir).relativeFilePath(path);
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& raw : f.readAll().split('\n')) {
            const auto m = include.match(QString::fromUtf8(raw));
            if (m.hasMatch())
                found.push_back({rel, m.captured(2), m.captured(1) == QLatin1String("\"")});
        }
    }
    return found;
}

bool writeTree(const QString& dir, const std::map<QString, QByteArray>& files)
{
    for (const auto& [name, text] : files) {
        // Drops the last part: "a/b/c.h" makes folder a/b, while a plain name leaves dir itself.
        QDir().mkpath(QDir(dir).filePath(name.section(QLatin1Char('/'), 0, -2)));
        QFile f(QDir(dir).filePath(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
            return false;
    }
    return true;
}

} // namespace testenv
