#pragma once

#include <QString>

namespace os {

/// A settings file such as Kovador's kd.ini, read and written the way the Windows profile routines do:
/// sections and keys matched without case, the value after the first "=", trimmed and rid of
/// one pair of matching surrounding quotes; of duplicate sections or keys the first counts.
/// Every call opens the file anew. Only a regular text file of at most 1 MiB is taken.
class IniFile final
{
public:
    explicit IniFile(QString path);

    const QString& path() const { return m_path; }

    /// The value of `key` in `section`; `defaultValue` when the file, section or key is
    /// missing, the empty text when the key is present with an empty value. Never throws:
    /// an unreadable, binary or oversized file gives the default.
    QString readString(const QString& section, const QString& key, const QString& defaultValue) const;

    /// Why the file cannot be used as a settings file (not a regular file, too big, not text,
    /// unreadable), naming the file; empty when it can, a missing file included.
    QString problem() const;

    /// Why writeString() would refuse this entry: the file unusable, or its encoding unable to
    /// hold a character of it (a Windows-1250 file and a Cyrillic value, say), naming the
    /// value and the file; empty when it would take it.
    QString cannotHold(const QString& section, const QString& key, const QString& value) const;

    /// Writes one value, keeping every other line byte for byte (and the file's encoding and
    /// line ends); adds the section and the key when missing; creates a missing file.
    /// Goes through a temporary file and a rename, so a crash never leaves half a file; the
    /// file keeps its mode and owner. A read-only file is refused, also for root.
    /// Throws std::runtime_error with the platform's text when the write is refused, and
    /// naming the value and the file, with the file as it was, when its encoding can't hold it.
    void writeString(const QString& section, const QString& key, const QString& value);

private:
    QString m_path;
};

} // namespace os
