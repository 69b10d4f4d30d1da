#pragma once

// The kit's colour theme: light, dark, or whatever the system's colour scheme
// says. One switch point: setTheme() installs the theme's palette and shared
// sheet, gives every widget's own sheet its form for the theme and tells the
// painted parts (charts, bars, cards) to repaint. The light colours are the
// ones written everywhere; the dark look is derived from them here, so pages
// and their forms keep one sheet each.

#include <QColor>
#include <QObject>
#include <QString>

class QWidget;

#include <functional>
#include <optional>

enum class Theme { LIGHT, DARK, AUTO };

// What a colour is used for: text and marks stay readable on the dark
// surfaces; fills and borders turn dark where they were light.
enum class ColorRole { Fill, Text };

// Installs `theme` (AUTO: the system's scheme, light where it says nothing).
void setTheme(Theme theme);
// The theme chosen last (LIGHT before any choice).
Theme currentTheme();
// Whether the dark look is shown.
bool isDarkTheme();

// The system's colour scheme: true dark, false light, nullopt where the
// platform does not say (Qt before 6.5 cannot ask it).
std::optional<bool> systemPrefersDark();
// Test seam: a stand-in for the platform's answer; an empty function restores it.
void setSystemColorSchemeSourceForTests(std::function<std::optional<bool>()> source);

// A light colour as the current theme shows it.
QColor themedColor(const QColor& light, ColorRole role = ColorRole::Fill);
// The dark form of a light colour.
QColor darkColor(const QColor& light, ColorRole role = ColorRole::Fill);
// The contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double contrastRatio(const QColor& a, const QColor& b);
// The dark form of text written on `lightBackground`, where the dark theme
// shows `darkBackground`: darkColor's text, taken further from the background
// until the pair stands apart as in the light theme (text readable there asks
// for 5.5:1 to 7:1 here).
QColor darkTextOn(const QColor& lightText, const QColor& lightBackground, const QColor& darkBackground);
// The dark form of a light style sheet: every colour of a declaration goes
// through darkColor, with the role of its property (color, selection-color:
// text; everything else: fill); a rule's text colour keeps its contrast with
// the rule's own background colour.
QString darkStyleSheet(const QString& lightSheet);

// A widget's own sheet as its code wrote it (styleSheet() holds its dark form
// while the dark theme shows); code that edits its sheet starts from this.
QString sourceStyleSheet(const QWidget* widget);

// Where painted parts learn of a switch.
class FluentThemeSignals : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void themeChanged(bool dark);
};
FluentThemeSignals& fluentThemeSignals();

// Runs `apply` now and after every switch of the theme, for as long as `context` lives.
void onThemeChanged(QObject* context, std::function<void()> apply);
