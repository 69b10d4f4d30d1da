/*
 * Builds the application's button classes on Qt's push and tool buttons, giving them one icon size
 * and accepting FluentIcon values. Constructors delegate from icon to text to parent, so the basic
 * setup runs once, before text and icon are applied. Each icon setter converts its value with
 * fluentIcon and hands the result to the Qt base class.
 */
#include "src/presentation/ui/fluent/buttons.h"

namespace {
constexpr int kIconSize = 16;

void init_push(QPushButton* button) { button->setIconSize(QSize(kIconSize, kIconSize)); }
}  // namespace

PushButton::PushButton(QWidget* parent) : QPushButton(parent) { init_push(this); }
PushButton::PushButton(const QString& text, QWidget* parent) : PushButton(parent) { setText(text); }
PushButton::PushButton(FluentIcon icon, const QString& text, QWidget* parent) : PushButton(text, parent) {
    setIcon(icon);
}
// The base class is named explicitly because this overload hides Qt's setIcon of the same name.
void PushButton::setIcon(FluentIcon icon) { QPushButton::setIcon(fluentIcon(icon)); }

PrimaryPushButton::PrimaryPushButton(QWidget* parent) : QPushButton(parent) { init_push(this); }
PrimaryPushButton::PrimaryPushButton(const QString& text, QWidget* parent) : PrimaryPushButton(parent) {
    setText(text);
}
PrimaryPushButton::PrimaryPushButton(FluentIcon icon, const QString& text, QWidget* parent)
    : PrimaryPushButton(text, parent) {
    setIcon(icon);
}
void PrimaryPushButton::setIcon(FluentIcon icon) { QPushButton::setIcon(fluentIcon(icon)); }

PillPushButton::PillPushButton(QWidget* parent) : QPushButton(parent) {
    init_push(this);
    // A click toggles the pill and it keeps that state; it starts unchecked.
    setCheckable(true);
}
PillPushButton::PillPushButton(const QString& text, QWidget* parent) : PillPushButton(parent) { setText(text); }
PillPushButton::PillPushButton(FluentIcon icon, const QString& text, QWidget* parent) : PillPushButton(text, parent) {
    setIcon(icon);
}
void PillPushButton::setIcon(FluentIcon icon) { QPushButton::setIcon(fluentIcon(icon)); }

HyperlinkButton::HyperlinkButton(QWidget* parent) : QPushButton(parent) {
    init_push(this);
    setCursor(Qt::PointingHandCursor);
}
HyperlinkButton::HyperlinkButton(const QString& text, QWidget* parent) : HyperlinkButton(parent) { setText(text); }

ToolButton::ToolButton(QWidget* parent) : QToolButton(parent) {
    // Repeats the size from init_push, which takes a QPushButton and so cannot accept a
    // QToolButton.
    setIconSize(QSize(kIconSize, kIconSize));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
}
ToolButton::ToolButton(FluentIcon icon, QWidget* parent) : ToolButton(parent) { setIcon(icon); }
void ToolButton::setIcon(FluentIcon icon) { QToolButton::setIcon(fluentIcon(icon)); }
