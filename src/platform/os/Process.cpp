/*
 * Sets the process's time zone and heap padding through the environment and mallopt.
 */
#include "platform/os/Process.h"

#include <QFileInfo>
#include <QtGlobal>

#include <malloc.h>

namespace os {

void prepareProcess()
{
    // An empty TZ counts as unset.
    if (qEnvironmentVariableIsEmpty("TZ") && QFileInfo::exists(QStringLiteral("/etc/localtime")))
        qputenv("TZ", ":/etc/localtime");
    mallopt(M_TOP_PAD, 1 << 20);
}

} // namespace os
