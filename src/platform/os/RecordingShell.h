#pragma once

#include "platform/os/Shell.h"

#include <vector>

namespace os {

/// A shell port for tests: records every request and starts nothing. Installs itself while it
/// lives.
class RecordingShell final : public Shell
{
public:
    struct Request
    {
        enum class Kind { OpenAddress, StartCommand };
        Kind kind;
        QString target; ///< the address, or the program
        QString parameters;
        bool operator==(const Request&) const = default;
    };

    RecordingShell();
    ~RecordingShell() override;
    RecordingShell(const RecordingShell&) = delete;
    RecordingShell& operator=(const RecordingShell&) = delete;

    /// What the next requests report: started (the default) or not.
    void setStarts(bool starts) { m_starts = starts; }
    const std::vector<Request>& requests() const { return m_requests; }
    void clear() { m_requests.clear(); }

    bool openAddress(const QString& address) override;
    bool startCommand(const QString& program, const QString& parameters) override;

private:
    std::vector<Request> m_requests;
    bool m_starts = true;
};

} // namespace os
