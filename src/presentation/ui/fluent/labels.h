#pragma once

// The kit's text labels. Each kind sets its place in the type ramp with
// setFont (never through the style sheet), so pages can still change the
// font in code; colour and font given in a label's own sheet win.

#include <QColor>
#include <QLabel>

class FluentLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(int pixelFontSize READ pixelFontSize WRITE setPixelFontSize)
    Q_PROPERTY(QColor lightColor READ lightColor WRITE setLightColor)
public:
    explicit FluentLabel(QWidget* parent = nullptr);
    FluentLabel(const QString& text, QWidget* parent = nullptr);

    int pixelFontSize() const;
    void setPixelFontSize(int px);

    // The text colour as a rule in the label's own sheet ("color:#AARRGGBB"),
    // so it wins over a page's QLabel colour; an earlier light colour is replaced.
    QColor lightColor() const { return lightColor_; }
    void setLightColor(const QColor& color);

protected:
    // A kind of label with its place in the type ramp.
    FluentLabel(int pixelSize, QFont::Weight weight, QWidget* parent);

private:
    QColor lightColor_;
};

// 12 px
class CaptionLabel : public FluentLabel {
    Q_OBJECT
public:
    explicit CaptionLabel(QWidget* parent = nullptr);
    CaptionLabel(const QString& text, QWidget* parent = nullptr);
};

// 14 px
class BodyLabel : public FluentLabel {
    Q_OBJECT
public:
    explicit BodyLabel(QWidget* parent = nullptr);
    BodyLabel(const QString& text, QWidget* parent = nullptr);
};

// 14 px semibold
class StrongBodyLabel : public FluentLabel {
    Q_OBJECT
public:
    explicit StrongBodyLabel(QWidget* parent = nullptr);
    StrongBodyLabel(const QString& text, QWidget* parent = nullptr);
};

// 20 px semibold
class SubtitleLabel : public FluentLabel {
    Q_OBJECT
public:
    explicit SubtitleLabel(QWidget* parent = nullptr);
    SubtitleLabel(const QString& text, QWidget* parent = nullptr);
};

// 28 px semibold
class TitleLabel : public FluentLabel {
    Q_OBJECT
public:
    explicit TitleLabel(QWidget* parent = nullptr);
    TitleLabel(const QString& text, QWidget* parent = nullptr);
};
