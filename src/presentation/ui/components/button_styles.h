#pragma once

// The tools pages' filled action buttons: white text on a colour that darkens
// on hover and press.

#include <QString>

// `disabled` empty: the button keeps its colour when disabled.
inline QString filled_button_style(const QString& normal, const QString& hover, const QString& pressed,
                                   const QString& disabled = {}) {
    QString style = QStringLiteral(
                        "QPushButton {\n"
                        "    background-color: %1;\n"
                        "    color: white;\n"
                        "    border: none;\n"
                        "    border-radius: 8px;\n"
                        "    font-size: 14px;\n"
                        "    font-weight: 500;\n"
                        "    padding: 12px 24px;\n"
                        "}\n"
                        "QPushButton:hover {\n"
                        "    background-color: %2;\n"
                        "}\n"
                        "QPushButton:pressed {\n"
                        "    background-color: %3;\n"
                        "}")
                        .arg(normal, hover, pressed);
    if (!disabled.isEmpty())
        style += QStringLiteral("\nQPushButton:disabled {\n    background-color: %1;\n}").arg(disabled);
    return style;
}
