#pragma once

#include <QString>

/// An address split into its parts.
struct TKozterulet
{
    QString iranyitoszam;  ///< postal code (never set by KozteruletBontas)
    QString telepules;     ///< settlement (never set)
    QString neve;          ///< name of the public place
    QString jellege;       ///< type of the public place, as a full word
    QString hazszam;       ///< house number
    QString epulet;        ///< building part, at most 10 characters
    QString lepcsohaz;     ///< staircase (never set)
    QString szint;         ///< floor (never set)
    QString ajto;          ///< door (never set)
    QString postafiok;     ///< post-office box number
    bool bBontott = false; ///< the line was recognised and split
};

/// Splits a Hungarian address line into name, type of public place, house number, building
/// part, or post-office box; falls back to the given name and house number.
void KozteruletBontas(const QString& line, const QString& fallbackName, const QString& fallbackHouseNumber,
                      TKozterulet& result);
