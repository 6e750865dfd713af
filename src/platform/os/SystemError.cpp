#include "platform/os/SystemError.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstring>
#include <unistd.h>
#endif

namespace os {

#ifdef _WIN32

FileResult lastError()
{
    const DWORD code = GetLastError();
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    QString text = n ? QString::fromWCharArray(buffer, int(n)).trimmed() : QString::number(code);
    LocalFree(buffer);
    return {false, int(code), text};
}

std::wstring nativePath(const QString& path)
{
    return QString(path).replace(QLatin1Char('/'), QLatin1Char('\\')).toStdWString();
}

#else

FileResult errnoResult(int code)
{
    return {false, code, QString::fromLocal8Bit(std::strerror(code))};
}

Descriptor::~Descriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Descriptor::close()
{
    const int fd = m_fd;
    m_fd = -1;
    return ::close(fd) == 0;
}

#endif

} // namespace os
