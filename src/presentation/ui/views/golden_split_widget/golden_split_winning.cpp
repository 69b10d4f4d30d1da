// The winning check: a drawn number against the last single split, with a
// winning or losing mark on every card when it wins.

#include "src/presentation/ui/views/golden_split_widget/golden_split_widget.h"

#include "src/presentation/ui/fluent/cards.h"
#include "ui_golden_split_widget.h"

#include <QLabel>

#include <algorithm>

std::vector<std::pair<CardWidget*, int>> GoldenSplitWidget::result_cards_() const {
    std::vector<std::pair<CardWidget*, int>> cards;
    QVBoxLayout* list = ui->resultListLayout;
    for (int i = 0; i + 1 < list->count(); ++i) {
        auto* card = qobject_cast<CardWidget*>(list->itemAt(i)->widget());
        if (!card) continue;
        const QString name = card->objectName();
        if (!name.startsWith(QStringLiteral("resultCard_"))) continue;
        bool ok = false;
        const int n = name.section(u'_', 1, 1).toInt(&ok);
        if (ok) cards.emplace_back(card, n);
    }
    return cards;
}

void GoldenSplitWidget::_on_verify_clicked() {
    if (current_groups.empty() && saved_batch_shown_) {
        // A split was made, but its groups are only in the files, which the
        // check never reads: say so, and how to get groups it can check.
        show_bar(this, InfoBar::Kind::Warning, QStringLiteral("提示"),
                 QStringLiteral("批量分割结果已保存为文件，未验证，请取消“批量分割”后重新分割"), 3000);
        return;
    }
    if (current_groups.empty()) {
        show_bar(this, InfoBar::Kind::Warning, QStringLiteral("提示"), QStringLiteral("请先进行分割"));
        return;
    }
    const QString winning_number = ui->verifyLineEdit->text().trimmed();
    if (winning_number.isEmpty()) {
        show_bar(this, InfoBar::Kind::Warning, QStringLiteral("提示"), QStringLiteral("请输入开奖号码"));
        return;
    }
    // The pool holds three-digit numbers: a whole five-digit draw could never
    // win, so only the three digits the split stands for are taken.
    if (!GoldenSplitService::read_drawn_number(winning_number)) {
        show_bar(this, InfoBar::Kind::Warning, QStringLiteral("提示"),
                 QStringLiteral("请输入三位开奖号（000-999），如开奖号码中与大底对应的三位"), 3000);
        return;
    }
    _clear_winning_marks();
    const WinningCheck check = GoldenSplitService::verify_winning(current_groups, winning_number, current_split_type);
    if (check.winning) {
        show_bar(this, InfoBar::Kind::Success, QStringLiteral("中奖了！"),
                 QStringLiteral("恭喜！命中 ") + QString::number(check.hit_count) + QStringLiteral(" 组，满足 ") +
                     current_split_type + QStringLiteral(" 要求"),
                 3000);
        _show_winning_marks(check.hit_groups);
    } else if (check.hit_count > 0) {
        show_bar(this, InfoBar::Kind::Warning, QStringLiteral("未中奖"),
                 QStringLiteral("命中 ") + QString::number(check.hit_count) + QStringLiteral(" 组，未满足 ") +
                     current_split_type + QStringLiteral(" 要求"),
                 2000);
    } else {
        show_bar(this, InfoBar::Kind::Warning, QStringLiteral("未中奖"), QStringLiteral("很遗憾，本次未中奖"), 2000);
    }
}

void GoldenSplitWidget::_show_winning_marks(const std::vector<int>& winning_indices) {
    for (const auto& [card, n] : result_cards_()) {
        const QString number = QString::number(n);
        auto* winning = card->findChild<QLabel*>(QStringLiteral("winningLabel_") + number);
        auto* losing = card->findChild<QLabel*>(QStringLiteral("losingLabel_") + number);
        if (!winning || !losing) continue;
        const bool won = std::find(winning_indices.begin(), winning_indices.end(), n - 1) != winning_indices.end();
        winning->setVisible(won);
        losing->setVisible(!won);
    }
}

void GoldenSplitWidget::_clear_winning_marks() {
    for (const auto& [card, n] : result_cards_()) {
        const QString number = QString::number(n);
        if (auto* winning = card->findChild<QLabel*>(QStringLiteral("winningLabel_") + number)) winning->hide();
        if (auto* losing = card->findChild<QLabel*>(QStringLiteral("losingLabel_") + number)) losing->hide();
    }
}
