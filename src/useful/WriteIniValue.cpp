#include "useful/uUseful.h"

#include "platform/os/IniFile.h"

#include <exception>

bool WriteIniValue(const QString& fileName, const QString& section, const QString& key, const QString& value)
{
    // Callers only want to know whether it worked; the reason is dropped on purpose.
    try {
        os::IniFile(fileName).writeString(section, key, value);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
