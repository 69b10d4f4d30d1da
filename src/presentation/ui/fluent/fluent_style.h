#pragma once

// The kit's Fluent look: the accent colour, the CJK-preferring font
// list, the one application-level style sheet and the animation switch.
//
// The shared sheet sets no font anywhere and no geometry on kinds that code
// sizes: a QSS font or min/max size would override setFont and setMinimumSize.

#include <QColor>
#include <QFont>
#include <QStringList>

class QApplication;

namespace fluent {
inline const QColor kAccent{0x00, 0x9f, 0xaa};
inline const QColor kAccentHover{0x00, 0xa7, 0xb3};
inline const QColor kAccentPressed{0x00, 0x77, 0x80};
}  // namespace fluent

// The families of the kit's font, best first: the CJK fonts installed on this
// machine (so Chinese text never shows as boxes), then Latin and emoji fonts.
QStringList fluentFontFamilies();
// The kit's font at a pixel size and weight.
QFont fluentFont(int pixelSize = 14, QFont::Weight weight = QFont::Normal);

// Installs the kit's application font and its shared style sheet, in the
// current theme's form (see fluent_theme.h).
void applyFluentStyleSheet(QApplication& app);
// The shared style sheet's text, as written (light).
QString fluentStyleSheet();
// The own sheet of a combo box's drop-down list (its frame and view), which
// no page sheet overrides.
QString fluentPopupStyleSheet();

// Test seam: with animations off, every transition ends at once.
void setFluentAnimationsEnabled(bool on);
bool fluentAnimationsEnabled();
