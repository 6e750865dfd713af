#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace os {

/// What reading a small file found.
struct RegularFileContent
{
    enum class Status {
        Ok,         ///< `bytes` holds the whole file
        Missing,    ///< no such file (or a part of its folder is missing)
        NotRegular, ///< a folder, FIFO, device or socket; `reason` names which
        TooLarge,   ///< larger than the limit
        Failed,     ///< could not be opened or read; `reason` holds the platform's text
    };
    Status status = Status::Missing;
    QByteArray bytes;
    QString reason;
};

/// Reads the whole of a regular file of at most `maxSize` bytes. Never blocks on a FIFO and
/// never reads a device: anything but a regular file is refused before its first byte.
RegularFileContent readRegularFile(const QString& path, qint64 maxSize);

/// Replaces the file at `path` with `bytes` through a temporary file beside it and a rename,
/// so a crash leaves either the old or the new file. An existing file keeps its permission
/// bits and its owner and group; a symbolic link keeps pointing at it. Refused, leaving the file as
/// it was: a file without any write bit (for root too, whom the system would let through), a file
/// the caller may not write, anything but a regular file, and a file whose owner cannot be kept.
/// A missing file is created with the usual permissions. Returns the reason when refused.
std::optional<QString> rewriteFile(const QString& path, const QByteArray& bytes);

} // namespace os
