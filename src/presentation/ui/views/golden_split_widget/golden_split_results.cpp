// The result list: one card per group (with a copy button and hidden
// winning/losing marks), split-type titles in a batch, the statistics line,
// and copying groups to the clipboard.

#include "src/presentation/ui/views/golden_split_widget/golden_split_widget.h"

#include "src/presentation/ui/fluent/cards.h"
#include "src/presentation/ui/fluent/labels.h"
#include "ui_golden_split_widget.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// A batch shows at most this many cards per split type.
constexpr int kBatchCardsPerType = 10;

// The two marks share font, padding and corners and differ only in colour, so they take the same
// kind of space in a card.
const QString kWinningMarkStyle = QStringLiteral(
    "font-weight: 600; color: #22c55e; font-size: 14px; background-color: #dcfce7; padding: 4px 12px; "
    "border-radius: 4px;");
const QString kLosingMarkStyle = QStringLiteral(
    "font-weight: 600; color: #ef4444; font-size: 14px; background-color: #fee2e2; padding: 4px 12px; "
    "border-radius: 4px;");
const QString kCopyButtonStyle = QStringLiteral(
    "QPushButton {\n"
    "    background-color: #e0e7ff;\n"
    "    color: #3730a3;\n"
    "    border: none;\n"
    "    border-radius: 6px;\n"
    "    font-size: 13px;\n"
    "    padding: 6px 12px;\n"
    "}\n"
    "QPushButton:hover {\n"
    "    background-color: #c7d2fe;\n"
    "}\n"
    "QPushButton:pressed {\n"
    "    background-color: #a5b4fc;\n"
    "}");

// Puts a widget into the result list just before its trailing spacer.
void insert_entry(QVBoxLayout* list, QWidget* entry) { list->insertWidget(list->count() - 1, entry); }
}  // namespace

// The one text form of a group, shared by the files, the clipboard and the tidied paste. Numbers
// are padded to three digits: 7, 42 and 123 with a blank between them give "007 042 123". An empty
// group gives an empty string.
QString GoldenSplitWidget::group_text_(const std::vector<int>& group, const QString& separator) {
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(group.size()));
    for (int n : group) texts << QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0'));
    return texts.join(separator);
}

// Sets the statistics text, then searches for the smallest label width at which it still wraps
// into at most two lines.
void GoldenSplitWidget::_update_result_stats(int group_count, long long total_bets) {
    QLabel* label = ui->resultStatsLabel;
    label->setText(QStringLiteral("共 ") + QString::number(group_count) + QStringLiteral(" 组，总计 ") +
                   QString::number(total_bets) + QStringLiteral(" 注"));
    // No narrower than two lines take: on a small screen the page scrolls
    // sideways rather than stacking the counts a word a line.
    const QFontMetrics metrics(label->font());
    // Lays the text out at a trial width and divides its height by the line spacing. The box is
    // very tall so that height never limits the layout, and the divisor is kept at 1 or more.
    const auto lines_at = [&](int width) {
        return metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, label->text()).height() /
               std::max(1, metrics.lineSpacing());
    };
    int narrow = 1;
    // The full text width plus a spare pixel, where one line is enough, so the search starts from
    // an upper bound that fits.
    int wide = metrics.horizontalAdvance(label->text()) + 1;
    // Halves the range, relying on a narrower label never needing fewer lines. wide is always a
    // width that fits. From 1 to 101 with 60 as the answer, 51 is too narrow and lifts narrow to
    // 52, then 76 fits and lowers wide to 76, until both meet at 60.
    while (narrow < wide) {
        const int middle = (narrow + wide) / 2;
        if (lines_at(middle) <= 2)
            wide = middle;
        else
            narrow = middle + 1;
    }
    label->setMinimumWidth(wide);
}

// Empties the list and resets the statistics and the saved-batch flag. current_groups is not
// touched, so a caller that wants the groups gone clears them itself.
void GoldenSplitWidget::_clear_results() {
    QVBoxLayout* list = ui->resultListLayout;
    // Stops at one item: the trailing spacer has to survive, since insert_entry places widgets in
    // front of the last item.
    while (list->count() > 1) {
        QLayoutItem* item = list->takeAt(0);
        // takeAt hands over only the layout item, so the widget is removed separately, once
        // control is back in the event loop.
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    saved_batch_shown_ = false;
    _update_result_stats(0, 0);
}

// Shows every group of a single split as a card, numbered from 1, and adds up the group sizes for
// the statistics.
void GoldenSplitWidget::_display_results(const QString& split_type, const SplitGroups& groups) {
    _clear_results();
    long long total_bets = 0;
    for (size_t i = 0; i < groups.size(); ++i) {
        insert_entry(ui->resultListLayout, _create_result_card(static_cast<int>(i) + 1, groups[i], split_type));
        total_bets += static_cast<long long>(groups[i].size());
    }
    _update_result_stats(static_cast<int>(groups.size()), total_bets);
}

// Lists each split type as a title, its first cards and, if some are left out, a line with their
// number. The statistics still cover all groups, not only those with a card.
void GoldenSplitWidget::_display_batch_results(const BatchSplitResult& batch_results) {
    _clear_results();
    int total_groups = 0;
    long long total_bets = 0;
    for (const auto& [split_type, groups] : batch_results) {
        const int count = static_cast<int>(groups.size());
        insert_entry(ui->resultListLayout, _create_split_type_label(split_type, count));
        // With 25 groups 10 cards are made and the line below reports 15 more; with 4 groups all
        // are shown and there is no such line.
        const int shown = std::min(kBatchCardsPerType, count);
        for (int i = 0; i < shown; ++i)
            insert_entry(ui->resultListLayout, _create_result_card(i + 1, groups[static_cast<size_t>(i)], split_type));
        if (count > shown) insert_entry(ui->resultListLayout, _create_more_label(count - shown));
        total_groups += count;
        for (const auto& group : groups) total_bets += static_cast<long long>(group.size());
    }
    _update_result_stats(total_groups, total_bets);
}

// Shows a saved batch as one label naming the folder, with no cards at all; the statistics still
// count each group and number in the batch.
void GoldenSplitWidget::display_saved_batch_(const QString& folder, const BatchSplitResult& batch_results) {
    _clear_results();
    int total_groups = 0;
    long long total_bets = 0;
    for (const auto& [split_type, groups] : batch_results) {
        total_groups += static_cast<int>(groups.size());
        for (const auto& group : groups) total_bets += static_cast<long long>(group.size());
    }
    auto* label = new BodyLabel(QStringLiteral("批量分割结果已保存到文件夹: ") + folder + QStringLiteral("\n共") +
                                QString::number(batch_results.size()) + QStringLiteral("种方式，") +
                                QString::number(total_groups) + QStringLiteral("组，每组一个 txt 文件"));
    label->setObjectName(QStringLiteral("savedBatchLabel"));
    label->setWordWrap(true);
    // Lets the folder path be selected and copied from the label.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    insert_entry(ui->resultListLayout, label);
    _update_result_stats(total_groups, total_bets);
    // Set last, because _clear_results above resets it. _on_copy_all_clicked uses it to point to
    // the files.
    saved_batch_shown_ = true;
}

// Builds one card without a parent; placing it in the list gives it one. The object names end in
// the index, which restarts at 1 for each split type, so in a batch the same names occur more than
// once.
CardWidget* GoldenSplitWidget::_create_result_card(int index, const std::vector<int>& group, const QString&) {
    const QString n = QString::number(index);
    auto* card = new CardWidget();
    card->setObjectName(QStringLiteral("resultCard_") + n);

    auto* main = new QVBoxLayout(card);
    main->setContentsMargins(16, 12, 16, 12);
    main->setSpacing(8);

    auto* top = new QHBoxLayout();
    top->setSpacing(12);
    auto* index_label = new BodyLabel(QStringLiteral("第") + n + QStringLiteral("组"));
    index_label->setStyleSheet(QStringLiteral("font-weight: 600; color: #1f2937; font-size: 16px;"));
    top->addWidget(index_label);
    // The stretching spacer takes the free width and pushes the marks to the right edge.
    top->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* winning = new BodyLabel(QStringLiteral("✓ 已中奖"));
    winning->setObjectName(QStringLiteral("winningLabel_") + n);
    winning->setStyleSheet(kWinningMarkStyle);
    winning->hide();
    top->addWidget(winning);
    auto* losing = new BodyLabel(QStringLiteral("✗ 未中奖"));
    losing->setObjectName(QStringLiteral("losingLabel_") + n);
    losing->setStyleSheet(kLosingMarkStyle);
    losing->hide();
    top->addWidget(losing);
    main->addLayout(top);

    auto* bottom = new QHBoxLayout();
    bottom->setSpacing(12);
    auto* count = new CaptionLabel(QStringLiteral("共 ") + QString::number(group.size()) + QStringLiteral(" 注"));
    count->setStyleSheet(QStringLiteral("color: #6b7280; font-size: 13px;"));
    bottom->addWidget(count);
    bottom->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* copy = new QPushButton(QStringLiteral("复制"));
    copy->setObjectName(QStringLiteral("copyBtn_") + n);
    copy->setMinimumSize(60, 32);
    copy->setStyleSheet(kCopyButtonStyle);
    // The button carries its group's text itself, so copying does not depend on current_groups and
    // works for the cards of a batch too.
    copy->setProperty("group_text", group_text_(group));
    connect(copy, &QPushButton::clicked, this, [this, copy] { _copy_group(copy->property("group_text").toString()); });
    bottom->addWidget(copy);
    main->addLayout(bottom);
    return card;
}

QLabel* GoldenSplitWidget::_create_split_type_label(const QString& split_type, int count) {
    auto* label = new QLabel(QStringLiteral("【") + split_type + QStringLiteral("】 共") + QString::number(count) +
                             QStringLiteral("组"));
    label->setStyleSheet(QStringLiteral(
        "font-size: 16px; font-weight: 600; color: #1f2937; padding: 12px 0px 8px 0px; margin-top: 8px;"));
    return label;
}

// count is the number of groups left out, not the total.
QLabel* GoldenSplitWidget::_create_more_label(int count) {
    auto* label = new QLabel(QStringLiteral("... 还有") + QString::number(count) + QStringLiteral("组未显示"));
    label->setStyleSheet(QStringLiteral("font-size: 13px; color: #6b7280; padding: 8px; font-style: italic;"));
    return label;
}

void GoldenSplitWidget::_copy_group(const QString& text) {
    QApplication::clipboard()->setText(text);
    show_bar(this, InfoBar::Kind::Success, QStringLiteral("成功"), QStringLiteral("已复制到剪贴板"), 1000);
}

// Copies the groups in current_groups, one numbered line each. With none there, a saved batch is
// checked first, as the plain message that there is nothing to copy would contradict the counts on
// the panel.
void GoldenSplitWidget::_on_copy_all_clicked() {
    if (current_groups.empty() && saved_batch_shown_) {
        // The panel counts the batch's groups beside this button, but they are
        // in the files: say so, and where to find them, long enough to read.
        show_bar(this, InfoBar::Kind::Warning, QStringLiteral("提示"),
                 QStringLiteral("批量分割结果已保存为文件，未复制，请点击“打开”查看"), 3000);
        return;
    }
    if (current_groups.empty()) {
        show_bar(this, InfoBar::Kind::Warning, QStringLiteral("提示"), QStringLiteral("没有可复制的内容"));
        return;
    }
    QStringList lines;
    // Numbered from 1 in list order, so each line matches the card with the same number.
    for (size_t i = 0; i < current_groups.size(); ++i)
        lines << QStringLiteral("第") + QString::number(i + 1) + QStringLiteral("组: ") +
                     group_text_(current_groups[i]);
    QApplication::clipboard()->setText(lines.join(u'\n'));
    show_bar(this, InfoBar::Kind::Success, QStringLiteral("成功"),
             QStringLiteral("已复制") + QString::number(current_groups.size()) + QStringLiteral("组到剪贴板"), 1500);
}
