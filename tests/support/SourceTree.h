#pragma once

// The program's own source tree read as text, for the tests that keep its structure: which
// file includes what.

#include <QString>

#include <map>
#include <vector>

namespace testenv {

/// The program's src folder.
QString sourceDir();

/// One #include line of a source file.
struct Include
{
    QString file;   ///< the including file, relative to the folder read
    QString target; ///< what it includes, as written
    bool quoted;    ///< "…" rather than <…>
};

/// Every #include of the .h and .cpp files under `dir`.
std::vector<Include> includesUnder(const QString& dir);

/// Writes a scratch tree of files (relative path → content) into `dir`, making folders.
/// Returns false when a file cannot be written.
bool writeTree(const QString& dir, const std::map<QString, QByteArray>& files);

} // namespace testenv
