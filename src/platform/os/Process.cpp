/*
 * Points an unset or empty TZ at /etc/localtime when that file exists.
 */
#include "platform/os/Process.h"

#include <QFileInfo>
#include <QtGlobal>

namespace os {

void prepareProcess()
{
    if (qEnvironmentVariableIsEmpty("TZ") && QFileInfo::exists(QStringLiteral("/etc/localtime")))
        qputenv("TZ", ":/etc/localtime");
}

} // namespace os
