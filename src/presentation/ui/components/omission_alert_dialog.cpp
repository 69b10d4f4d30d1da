/*
 * Shows one alert in a dialog built entirely in the constructor from the title, message and
 * payload map. `_init_ui` converts the three figures through `whole_number`, lays out the cards,
 * details and message, and then `_start_auto_close` arms a one-shot timer. The OK button and the
 * timer both end in `accept()`, which also deletes the dialog because it is set to delete on
 * close. The delay is shared by all dialogs in the process and is read when each one is
 * constructed.
 */
#include "src/presentation/ui/components/omission_alert_dialog.h"

#include "src/core/logger_manager.h"
#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/fluent/labels.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <stdexcept>

namespace {
const Logger kLog = get_logger("src.presentation.ui.components.omission_alert_dialog");
// Changing this affects dialogs constructed afterwards; a timer already running keeps its delay.
int g_auto_close_ms = OmissionAlertDialog::AUTO_CLOSE_MS;

// A missing key and a null value both give an empty string, so the detail text does not fail on
// incomplete payloads.
QString text_of(const QVariantMap& payload, const QString& key) {
    const QVariant v = payload.value(key);
    return v.isNull() ? QString() : v.toString();
}
}  // namespace

void OmissionAlertDialog::setAutoCloseDelayForTests(int ms) { g_auto_close_ms = ms; }

qint64 OmissionAlertDialog::whole_number(const QVariantMap& payload, const QString& key) {
    // Only a missing key counts as 0. A key that is present with an invalid QVariant reaches the
    // default case and throws.
    if (!payload.contains(key)) return 0;
    const QVariant v = payload.value(key);
    switch (v.typeId()) {
        case QMetaType::Bool:
            return v.toBool() ? 1 : 0;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
            return v.toLongLong();
        case QMetaType::Double:
        case QMetaType::Float: {
            const double d = v.toDouble();
            // NaN and infinity have no whole-number value; they leave the switch and reach the
            // throw below.
            if (!std::isfinite(d)) break;
            // Truncates toward zero: 12.9 gives 12 and -3.7 gives -3.
            return qint64(std::trunc(d));
        }
        case QMetaType::QString:
        case QMetaType::QByteArray: {
            bool ok = false;
            // Surrounding spaces are accepted, so " 42 " gives 42, while "4.5", "0x1F" and an
            // empty text fail and throw. Base 10 is fixed, so "010" is 10, not octal.
            const qint64 n = v.toString().trimmed().toLongLong(&ok, 10);
            if (ok) return n;
            break;
        }
        default:
            break;
    }
    // Each rejected value ends up here; the message names the key and the value so that the bad
    // payload entry can be found.
    throw std::invalid_argument("遗漏弹窗数值无效: " + key.toStdString() + "=" +
                                (v.isNull() ? std::string("None") : v.toString().toStdString()));
}

// Position and pattern keep their labels even when their values are empty; the line with the
// draw's numbers is added only when there are some.
QString OmissionAlertDialog::detail_text(const QVariantMap& payload) {
    QString text = QStringLiteral("位置：") + text_of(payload, QStringLiteral("position")) +
                   QStringLiteral("\u3000\u3000形态：") + text_of(payload, QStringLiteral("pattern_type")) +
                   QStringLiteral(" = ") + text_of(payload, QStringLiteral("pattern_value"));
    const QString numbers = text_of(payload, QStringLiteral("last_draw_number"));
    if (!numbers.isEmpty()) text += QStringLiteral("\n当期号码：") + numbers;
    return text;
}

OmissionAlertDialog::OmissionAlertDialog(const QString& title, const QString& message, const QVariantMap& payload,
                                         QWidget* parent)
    : QDialog(parent), _title(title), _message(message), _payload(payload) {
    // Reads the members set in the initialiser list. If it throws, the timer below is not started.
    _init_ui();
    _start_auto_close();
}

void OmissionAlertDialog::_init_ui() {
    // Read the figures first: a bad one fails the construction before anything is built.
    const QString omission = QString::number(whole_number(_payload, QStringLiteral("omission")));
    const QString max_omission = QString::number(whole_number(_payload, QStringLiteral("max_omission")));
    const QString threshold = QString::number(whole_number(_payload, QStringLiteral("threshold")));

    setWindowTitle(_title);
    setMinimumWidth(420);
    setMaximumWidth(560);
    // Set while the dialog is still hidden, since changing the window flags of a visible widget
    // hides it.
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint);
    // The dialog therefore has to be created with `new`, and a caller that keeps a pointer to it
    // needs a QPointer or similar, as it goes away on closing.
    setAttribute(Qt::WA_DeleteOnClose);

    auto* main = new QVBoxLayout(this);
    main->setSpacing(12);
    main->setContentsMargins(24, 20, 24, 20);

    auto* titleLabel = new SubtitleLabel(_title, this);
    titleLabel->setObjectName(QStringLiteral("alertTitle"));
    titleLabel->setAlignment(Qt::AlignLeft);
    main->addWidget(titleLabel);

    auto* separator = new QLabel(this);
    separator->setFixedHeight(1);
    separator->setStyleSheet(QStringLiteral("background-color: #e0e0e0;"));
    main->addWidget(separator);

    auto* figures = new QHBoxLayout;
    figures->setSpacing(16);
    figures->addWidget(_make_metric_card(QStringLiteral("当前遗漏"), omission, QStringLiteral("#e74c3c")));
    figures->addWidget(_make_metric_card(QStringLiteral("历史最大"), max_omission, QStringLiteral("#e67e22")));
    figures->addWidget(_make_metric_card(QStringLiteral("触发阈值"), threshold, QStringLiteral("#3498db")));
    // The metric cards are created without a parent; adding their row to the dialog's layout makes
    // the dialog their owner.
    main->addLayout(figures);

    auto* details = new BodyLabel(detail_text(_payload), this);
    details->setObjectName(QStringLiteral("alertDetails"));
    details->setWordWrap(true);
    main->addWidget(details);

    // Without a message no label is added, so no empty gap is left above the button.
    if (!_message.isEmpty()) {
        auto* messageLabel = new BodyLabel(_message, this);
        messageLabel->setObjectName(QStringLiteral("alertMessage"));
        messageLabel->setWordWrap(true);
        messageLabel->setStyleSheet(QStringLiteral("color: #555;"));
        main->addWidget(messageLabel);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = new PrimaryPushButton(QStringLiteral("知道了"), this);
    ok->setObjectName(QStringLiteral("alertOkButton"));
    ok->setFixedWidth(100);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(ok);
    main->addLayout(buttons);
}

// Returns a widget without a parent: the caller owns it until it is placed in a layout that
// belongs to a widget.
QWidget* OmissionAlertDialog::_make_metric_card(const QString& label, const QString& value, const QString& color) {
    auto* card = new QWidget;
    auto* lay = new QVBoxLayout(card);
    lay->setContentsMargins(8, 8, 8, 8);
    lay->setSpacing(4);
    lay->setAlignment(Qt::AlignCenter);

    auto* figure = new QLabel(value, card);
    figure->setObjectName(QStringLiteral("metricValue"));
    QFont font;
    font.setPointSize(22);
    font.setBold(true);
    figure->setFont(font);
    figure->setStyleSheet(QStringLiteral("color: ") + color + QStringLiteral(";"));
    figure->setAlignment(Qt::AlignCenter);

    auto* caption = new CaptionLabel(label, card);
    caption->setObjectName(QStringLiteral("metricCaption"));
    caption->setAlignment(Qt::AlignCenter);

    lay->addWidget(figure);
    lay->addWidget(caption);
    // Expanding sideways lets the cards in a row share its width, while the fixed height stops
    // them from stretching when the dialog grows.
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Without a selector this sheet applies to the labels inside the card as well; the figure's
    // colour comes from its own sheet.
    card->setStyleSheet(QStringLiteral("background-color: #f9f9f9; border-radius: 8px;"));
    return card;
}

void OmissionAlertDialog::_start_auto_close() {
    // A delay of 0 or less turns automatic closing off. Otherwise the time runs from construction,
    // not from when the dialog is shown.
    if (AUTO_CLOSE_MS <= 0 || g_auto_close_ms <= 0) return;
    // Bound to the dialog: a dialog closed and deleted first leaves the timer without effect.
    QTimer::singleShot(g_auto_close_ms, this, [this] { _auto_close(); });
}

void OmissionAlertDialog::_auto_close() {
    // A dialog that is hidden when the time is up is left as it is, and the timer does not fire
    // again.
    if (!isVisible()) return;
    kLog.debug("弹窗自动关闭");
    // Same path as the OK button, so the dialog's result does not tell a timeout from a click.
    accept();
}
