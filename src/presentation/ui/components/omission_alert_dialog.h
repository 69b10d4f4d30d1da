#pragma once

// A small always-on-top dialog for one omission alert: its title, three large
// figures (current omission, historical maximum, threshold), the condition's
// position and pattern with the draw's numbers, and the alert message. It
// closes itself after AUTO_CLOSE_MS unless closed first, and deletes itself.

#include <QDialog>
#include <QVariantMap>

class OmissionAlertDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int AUTO_CLOSE_MS = 15000;

    // Throws std::invalid_argument when "omission", "max_omission" or
    // "threshold" is present but not a whole number; the dialog is then not made.
    OmissionAlertDialog(const QString& title, const QString& message, const QVariantMap& payload,
                        QWidget* parent = nullptr);

    // A card: the figure large and coloured, the caption under it.
    static QWidget* _make_metric_card(const QString& label, const QString& value, const QString& color);
    // The detail text shown under the figures.
    static QString detail_text(const QVariantMap& payload);
    // int() of a payload figure (absent = 0): numbers truncate, texts must be decimal integers.
    static qint64 whole_number(const QVariantMap& payload, const QString& key);

    // Test seam: the automatic close's delay (AUTO_CLOSE_MS unless changed).
    static void setAutoCloseDelayForTests(int ms);

private:
    void _init_ui();
    void _start_auto_close();
    void _auto_close();

    QString _title;
    QString _message;
    QVariantMap _payload;
};
