#pragma once

// Reading a file from its start to its end in pieces, with other writers kept out while it is
// open, so what is read is one version of the file.

#include <QString>

#include <stdexcept>

namespace os {

/// A file could not be opened or read; the text names the file and says why (in Hungarian).
class InputFileError : public std::runtime_error
{
public:
    explicit InputFileError(const QString& text) : std::runtime_error(text.toStdString()), m_text(text) {}
    const QString& text() const { return m_text; }

private:
    QString m_text;
};

/// A regular file open for reading. Windows shares it with readers only; POSIX takes a shared
/// flock, which fails while anyone holds an exclusive one. A folder, FIFO or device is refused
/// before its first byte, so a hostile name can neither block the program nor feed it for ever.
class InputFile final
{
public:
    /// Opens `path`; throws InputFileError naming it when that fails.
    explicit InputFile(const QString& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    /// Reads up to `max` bytes (fewer only at the end); 0 at the end. Throws InputFileError.
    qint64 read(char* data, qint64 max);
    /// The size the file had when it was opened.
    qint64 size() const { return m_size; }
    const QString& path() const { return m_path; }

private:
    QString m_path;
    qint64 m_size = 0;
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

} // namespace os
