#pragma once

// kd.ini: the file is read and written by the platform's INI routines; what is Kovador's own
// is the digit encoding of its password.

#include "platform/os/IniFile.h"

#include <QString>

using KdIni = os::IniFile;

/// The password as stored in kd.ini turned into the one to use: all-digit texts are reversed
/// and each digit substituted; anything else is used as it stands.
QString DecodePassword(const QString& stored);
/// The inverse of DecodePassword, for whatever writes numeric passwords into kd.ini.
QString EncodePassword(const QString& plain);
