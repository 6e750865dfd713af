/*
 * Stands in for the system's shell by storing requests in call order and answering with a preset
 * result.
 */
#include "platform/os/RecordingShell.h"

namespace os {

RecordingShell::RecordingShell()
{
    setShell(this);
}

RecordingShell::~RecordingShell()
{
    // A port installed later by someone else stays in place.
    if (&shell() == this)
        setShell(nullptr);
}

bool RecordingShell::openAddress(const QString& address)
{
    m_requests.push_back({Request::Kind::OpenAddress, address, {}});
    return m_starts;
}

bool RecordingShell::startCommand(const QString& program, const QString& parameters)
{
    m_requests.push_back({Request::Kind::StartCommand, program, parameters});
    return m_starts;
}

} // namespace os
