#pragma once

// A new file that takes a fixed name only once it is complete, safe in a folder that other
// users share (the system's temporary folder): what it writes never goes through a link or
// into a file that someone else has put under that name.

#include <QString>

#include <optional>

namespace os {

/// A file written under a fresh name and then renamed onto `target`. It is made inside a folder
/// of its own (a fresh name beside `target`, created exclusively, open to its owner alone), so
/// nobody else can plant a link in its way, also not while a library reopens it by its name.
/// The file and its folder are removed unless commit() moved it onto `target`.
class StagedFile final
{
public:
    explicit StagedFile(QString target);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    /// Makes the folder and the file in it (exclusively, following no link); returns the
    /// reason when it can't.
    std::optional<QString> create();

    /// The name the file is written under until commit().
    const QString& path() const { return m_path; }
    /// The folder that holds it, open to its owner alone (for a library's own scratch files).
    const QString& folder() const { return m_folder; }
    /// The file opened for writing by create(); -1 once closed.
    int descriptor() const { return m_fd; }

    /// Closes the descriptor and tells whether that went well (a delayed write may fail there).
    /// For a library that reopens the file by its name.
    std::optional<QString> closeDescriptor();

    /// Closes the file and renames it onto `target`, replacing a regular file of the same
    /// user. Refused, leaving `target` as it is: a symbolic link, anything but a regular file,
    /// and another user's file. Returns the reason when refused or failed.
    std::optional<QString> commit();

private:
    void discard();

    QString m_target;
    QString m_folder;
    QString m_path;
    int m_fd = -1;
    bool m_committed = false;
};

} // namespace os
