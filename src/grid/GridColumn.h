#pragma once

#include <QString>
#include <Qt>

#include <optional>

namespace grid {

/// A colour word as the Windows side stores it: a 24-bit RGB value with red in the lowest
/// byte, or (top byte 0xFF) a reference to a system colour by its index.
using ColorWord = quint32;

/// System colour references (0xFF000000 | the system's colour index).
inline constexpr ColorWord clWindow = 0xFF000005;
inline constexpr ColorWord clWindowText = 0xFF000008;
inline constexpr ColorWord clHighlight = 0xFF00000D;
inline constexpr ColorWord clHighlightText = 0xFF00000E;
inline constexpr ColorWord clBtnFace = 0xFF00000F;
/// Plain colours.
inline constexpr ColorWord clWhite = 0x00FFFFFF;
inline constexpr ColorWord clBlack = 0x00000000;

/// Whether `word` names a system colour rather than an RGB value.
inline constexpr bool isSystemColor(ColorWord word)
{
    return (word & 0xFF000000u) == 0xFF000000u;
}

/// The band colour of every grid: 00CCFF as a colour word, red 255, green 204, blue 0.
inline constexpr ColorWord defaultRowColor = 52479;

/// One column of a grid bound to a field of its dataset.
struct GridColumn
{
    /// The field shown (matched without case); empty: a column without a field.
    QString fieldName;
    /// The title caption; empty: the field name.
    QString title;
    /// Width in pixels; 0 or less: the grid's own.
    int width = 0;
    /// Left, right or centred; unset: the field's own (numbers right, the rest left).
    std::optional<Qt::Alignment> alignment;
    /// The column's colour (the background its cells get before the band).
    ColorWord color = clWindow;

    /// The caption that shows: the title, or the field name when it has none.
    QString caption() const { return title.isEmpty() ? fieldName : title; }
};

} // namespace grid
