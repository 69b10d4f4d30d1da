/*
 * Builds the text labels by constructor chaining: a text constructor delegates to its kind's
 * parent-only one, which passes a pixel size and weight to the FluentLabel base, where the font is
 * set. Later size changes go through the font as well, while a colour is written into the label's
 * own style sheet.
 */
#include "src/presentation/ui/fluent/labels.h"

#include "src/presentation/ui/fluent/fluent_style.h"
#include "src/presentation/ui/fluent/fluent_theme.h"

#include <QRegularExpression>

FluentLabel::FluentLabel(QWidget* parent) : FluentLabel(14, QFont::Normal, parent) {}

FluentLabel::FluentLabel(const QString& text, QWidget* parent) : FluentLabel(parent) { setText(text); }

FluentLabel::FluentLabel(int pixelSize, QFont::Weight weight, QWidget* parent) : QLabel(parent) {
    setFont(fluentFont(pixelSize, weight));
}

// Gives -1 where the font's size was set in points.
int FluentLabel::pixelFontSize() const { return font().pixelSize(); }

void FluentLabel::setPixelFontSize(int px) {
    if (px <= 0) return;
    // Changing a copy keeps the family and weight.
    QFont f = font();
    f.setPixelSize(px);
    setFont(f);
}

void FluentLabel::setLightColor(const QColor& color) {
    lightColor_ = color;
    // The class name is the runtime one: opaque red on a BodyLabel gives
    // "BodyLabel{color:#ffff0000}".
    const QString selector = QString::fromLatin1(metaObject()->className());
    // Our own rule, recognisable so that the next colour replaces it.
    static const QRegularExpression ownRule(QStringLiteral("\\n?[A-Za-z_]+\\{color:#[0-9a-fA-F]{8}\\}"));
    QString sheet = sourceStyleSheet(this);
    sheet.remove(ownRule);
    // An invalid colour just drops the earlier rule; the rest of the sheet stays.
    if (color.isValid()) {
        if (!sheet.isEmpty()) sheet += QLatin1Char('\n');
        // Appended last, so it wins over earlier rules of equal specificity.
        sheet += selector + QStringLiteral("{color:") + color.name(QColor::HexArgb) + QLatin1Char('}');
    }
    setStyleSheet(sheet);
}

CaptionLabel::CaptionLabel(QWidget* parent) : FluentLabel(12, QFont::Normal, parent) {}
CaptionLabel::CaptionLabel(const QString& text, QWidget* parent) : CaptionLabel(parent) { setText(text); }

BodyLabel::BodyLabel(QWidget* parent) : FluentLabel(14, QFont::Normal, parent) {}
BodyLabel::BodyLabel(const QString& text, QWidget* parent) : BodyLabel(parent) { setText(text); }

StrongBodyLabel::StrongBodyLabel(QWidget* parent) : FluentLabel(14, QFont::DemiBold, parent) {}
StrongBodyLabel::StrongBodyLabel(const QString& text, QWidget* parent) : StrongBodyLabel(parent) { setText(text); }

SubtitleLabel::SubtitleLabel(QWidget* parent) : FluentLabel(20, QFont::DemiBold, parent) {}
SubtitleLabel::SubtitleLabel(const QString& text, QWidget* parent) : SubtitleLabel(parent) { setText(text); }

TitleLabel::TitleLabel(QWidget* parent) : FluentLabel(28, QFont::DemiBold, parent) {}
TitleLabel::TitleLabel(const QString& text, QWidget* parent) : TitleLabel(parent) { setText(text); }
