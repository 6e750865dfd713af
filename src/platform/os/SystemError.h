#pragma once

// What the file operations of this folder share: the system's error as a FileResult, the
// native form of a path and a descriptor that is closed on every way out.

#include "platform/os/FileOps.h"

#include <string>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace os {

#ifdef _WIN32

/// GetLastError() with the system's text.
FileResult lastError();
/// The path with the separators Windows wants.
std::wstring nativePath(const QString& path);

#else

/// `code` (an errno value) with the system's text.
FileResult errnoResult(int code);

/// `code` (an errno value) for the administrator: the common causes in our own words, anything
/// rarer in the system's text.
QString errnoText(int code);

/// What a file that is not a regular one is, as a noun ("mappa", "FIFO (csővezeték)", …).
QString fileKindText(mode_t mode);

/// Closes a descriptor on every way out; closing also drops a flock taken on it.
class Descriptor final
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    /// Closes now and tells whether that went well: a failed close may mean that a delayed
    /// write could not be stored, which the caller must hear.
    bool close();

private:
    int m_fd;
};

#endif

} // namespace os
