// The pool input row: parsing on every change, the count label, paste, the
// three-star preset and clearing.

#include "src/presentation/ui/views/golden_split_widget/golden_split_widget.h"

#include "src/presentation/ui/components/button_styles.h"

#include "ui_golden_split_widget.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QTextDocument>
#include <QTimer>

namespace {
// The count text of the largest pool: the label always reserves its width.
const QString kStandardCountText = QStringLiteral("共 1000 个号码");

const QString kCountStyle = QStringLiteral("color: #6b7280; font-size: 13px;");
const QString kErrorStyle = QStringLiteral("color: #ef4444; font-size: 13px; font-weight: 600;");

constexpr int kImmediateParseChars = 20'000;

QString count_text(size_t count) { return QStringLiteral("共 ") + QString::number(count) + QStringLiteral(" 个号码"); }
}  // namespace

void GoldenSplitWidget::_add_three_star_preset_button() {
    three_star_preset_btn = new QPushButton(QStringLiteral("3星大底"));
    three_star_preset_btn->setObjectName(QStringLiteral("threeStarPresetBtn"));
    three_star_preset_btn->setMinimumHeight(36);
    three_star_preset_btn->setStyleSheet(
        filled_button_style(QStringLiteral("#ec4899"), QStringLiteral("#db2777"), QStringLiteral("#be185d")));
    const int paste_at = ui->inputActionLayout->indexOf(ui->pasteBtn);
    ui->inputActionLayout->insertWidget(paste_at + 1, three_star_preset_btn);
}

void GoldenSplitWidget::_configure_input_action_row() {
    ui->countLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    _fit_count_label_width(kStandardCountText);
    _fit_action_button_width(ui->pasteBtn, 80);
    _fit_action_button_width(three_star_preset_btn, 96);
    _fit_action_button_width(ui->clearBtn, 80);
}

void GoldenSplitWidget::_fit_action_button_width(QPushButton* button, int minimum_width) {
    const int advance = QFontMetrics(button->font()).horizontalAdvance(button->text());
    button->setMinimumWidth(std::max({minimum_width, advance + 32, button->sizeHint().width()}));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void GoldenSplitWidget::_fit_count_label_width(const QString& text) {
    ui->countLabel->setMinimumWidth(QFontMetrics(ui->countLabel->font()).horizontalAdvance(text) + 8);
}

void GoldenSplitWidget::_on_text_edited() {
    // The whole pool of 1000 numbers is about 4000 characters: that much parses at
    // every keystroke; a larger text (a paste of megabytes) once the typing pauses.
    if (ui->inputTextEdit->document()->characterCount() <= kImmediateParseChars) {
        parse_timer->stop();
        _on_input_changed();
        return;
    }
    parse_timer->start();
}

void GoldenSplitWidget::_on_input_changed() {
    const ParsedNumbers parsed = GoldenSplitService::parse_numbers(ui->inputTextEdit->toPlainText());
    if (!parsed.error.isEmpty()) {
        current_numbers.clear();
        const QString error = QStringLiteral("大底错误：") + parsed.error;
        ui->countLabel->setText(error);
        ui->countLabel->setStyleSheet(kErrorStyle);
        ui->countLabel->setToolTip(error);
        return;
    }
    current_numbers = parsed.numbers;
    _update_count_label();
}

void GoldenSplitWidget::_update_count_label() {
    const QString text = count_text(current_numbers.size());
    ui->countLabel->setText(text);
    ui->countLabel->setToolTip(QString());
    _fit_count_label_width(text.size() > kStandardCountText.size() ? text : kStandardCountText);
    ui->countLabel->setStyleSheet(kCountStyle);
}

void GoldenSplitWidget::_on_paste_clicked() {
    const QString text = QApplication::clipboard()->text();
    if (text.isEmpty()) return;
    ui->inputTextEdit->setPlainText(text);
    show_bar(this, InfoBar::Kind::Success, QStringLiteral("成功"), QStringLiteral("已粘贴剪贴板内容"), 1500);
}

void GoldenSplitWidget::_on_three_star_preset_clicked() {
    QStringList numbers;
    numbers.reserve(1000);
    for (int n = 0; n < 1000; ++n) numbers << QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0'));
    ui->inputTextEdit->setPlainText(numbers.join(u','));
    show_bar(this, InfoBar::Kind::Success, QStringLiteral("成功"),
             QStringLiteral("已填入3星大底号码（000-999，共1000个号码）"), 2000);
}

void GoldenSplitWidget::_on_clear_clicked() {
    ui->inputTextEdit->clear();
    current_numbers.clear();
    current_groups.clear();
    current_split_type.clear();
    _clear_results();
    show_bar(this, InfoBar::Kind::Info, QStringLiteral("提示"), QStringLiteral("已清空输入"), 1500);
}
