#pragma once

// The kit's buttons. Each is its Qt counterpart with the kit's look from the
// shared sheet; page sheets naming the Qt class or the kit class reach them.

#include "src/presentation/ui/fluent/fluent_icon.h"

#include <QPushButton>
#include <QToolButton>

class PushButton : public QPushButton {
    Q_OBJECT
public:
    explicit PushButton(QWidget* parent = nullptr);
    explicit PushButton(const QString& text, QWidget* parent = nullptr);
    PushButton(FluentIcon icon, const QString& text, QWidget* parent = nullptr);
    using QPushButton::setIcon;
    void setIcon(FluentIcon icon);
};

// Filled with the accent colour.
class PrimaryPushButton : public QPushButton {
    Q_OBJECT
public:
    explicit PrimaryPushButton(QWidget* parent = nullptr);
    explicit PrimaryPushButton(const QString& text, QWidget* parent = nullptr);
    PrimaryPushButton(FluentIcon icon, const QString& text, QWidget* parent = nullptr);
    using QPushButton::setIcon;
    void setIcon(FluentIcon icon);
};

// A rounded, checkable button; every click flips its checked state.
class PillPushButton : public QPushButton {
    Q_OBJECT
public:
    explicit PillPushButton(QWidget* parent = nullptr);
    explicit PillPushButton(const QString& text, QWidget* parent = nullptr);
    PillPushButton(FluentIcon icon, const QString& text, QWidget* parent = nullptr);
    using QPushButton::setIcon;
    void setIcon(FluentIcon icon);
};

// Drawn as a link; a click only emits clicked.
class HyperlinkButton : public QPushButton {
    Q_OBJECT
public:
    explicit HyperlinkButton(QWidget* parent = nullptr);
    explicit HyperlinkButton(const QString& text, QWidget* parent = nullptr);
};

class ToolButton : public QToolButton {
    Q_OBJECT
public:
    explicit ToolButton(QWidget* parent = nullptr);
    explicit ToolButton(FluentIcon icon, QWidget* parent = nullptr);
    using QToolButton::setIcon;
    void setIcon(FluentIcon icon);
};
