// The table of built-in and custom positions, adding the chosen combination
// and deleting custom positions after a confirmation.

#include "src/application/position/position_service.h"
#include "src/presentation/ui/fluent/message_box.h"
#include "src/presentation/ui/views/position_combination_view/position_combination_view.h"
#include "src/presentation/ui/views/position_combination_view/position_combination_view_log.h"
#include "ui_position_combination_widget.h"

#include <QAbstractItemDelegate>
#include <QHeaderView>
#include <QPushButton>

using position_combination_view::kLog;

namespace {
// Row lookups compare the text in the name column and tell custom rows by the widget in the action
// column, so these numbers must follow the header order set in _load_positions.
constexpr int kNameColumn = 1;
constexpr int kActionColumn = 6;

// The type column is sized for 自定义 from the start: a first custom row,
// wider than 预置, would otherwise widen it and move the whole page over.
// The table's own delegate still paints the cells.
class TypeColumnDelegate final : public QAbstractItemDelegate {
public:
    // The wrapped delegate is borrowed and must outlive this one; the parent passed in owns only
    // the new delegate.
    TypeColumnDelegate(QAbstractItemDelegate* cells, QObject* parent) : QAbstractItemDelegate(parent), cells_(cells) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        cells_->paint(painter, option, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize hint = cells_->sizeHint(option, index);
        const QFontMetrics metrics(option.font);
        // Adds just the difference in text width, so the wrapped delegate's padding stays in the
        // hint. With a font 14 pixels wide per character, 预置 measures 28 and 自定义 42, so 14 pixels
        // are added; a 自定义 cell gets nothing extra.
        const int wider = metrics.horizontalAdvance(QStringLiteral("自定义")) -
                          metrics.horizontalAdvance(index.data(Qt::DisplayRole).toString());
        if (wider > 0) hint.rwidth() += wider;
        return hint;
    }

private:
    QAbstractItemDelegate* cells_;
};

const QString kDeleteButtonSheet = QStringLiteral(
    "QPushButton {\n"
    "    background-color: #ef4444;\n"
    "    color: white;\n"
    "    border: none;\n"
    "    border-radius: 3px;\n"
    "    font-size: 11px;\n"
    "    font-weight: bold;\n"
    "    padding: 2px 4px;\n"
    "}\n"
    "QPushButton:hover {\n"
    "    background-color: #dc2626;\n"
    "}\n"
    "QPushButton:pressed {\n"
    "    background-color: #b91c1c;\n"
    "}");

// Gives the index column's text: {0, 3} becomes "0,3", and an empty list an empty string.
QString join_indices(const std::vector<int>& indices) {
    QStringList parts;
    for (int i : indices) parts << QString::number(i);
    return parts.join(QLatin1Char(','));
}

}  // namespace

// Sets up the columns, then appends the built-in positions followed by the custom ones. No
// existing row is removed first, so it belongs to construction and is not a way to refresh the
// table.
void PositionCombinationView::_load_positions() {
    TableWidget* table = ui->combinationTableWidget;
    table->setColumnCount(7);
    table->setHorizontalHeaderLabels({QStringLiteral("类型"), QStringLiteral("位置名称"), QStringLiteral("位置索引"),
                                      QStringLiteral("星级"), QStringLiteral("形态"), QStringLiteral("状态"),
                                      QStringLiteral("操作")});
    // Has to follow setColumnCount, since resize modes can only be set on sections that exist.
    _setup_table_resize_mode();
    table->verticalHeader()->setDefaultSectionSize(30);
    // Row numbers say nothing here and cost the narrow card its last column.
    table->verticalHeader()->hide();

    // The empty pattern list makes the pattern column read 默认 for each position loaded here.
    for (const auto& [name, config] : PositionService::PRESET_POSITIONS)
        _add_to_table(name, config.positions, config.star, {}, true);
    for (const auto& [name, config] : position_service->custom_positions)
        _add_to_table(name, config.positions, config.star, {}, false);
    kLog.info("加载位置: 预置" + std::to_string(PositionService::PRESET_POSITIONS.size()) + "个, 自定义" +
              std::to_string(position_service->custom_positions.size()) + "个");
}

// The name column takes up the spare width, most others follow their contents, and the pattern and
// action columns get explicit widths.
void PositionCombinationView::_setup_table_resize_mode() {
    QHeaderView* header = ui->combinationTableWidget->horizontalHeader();
    const QHeaderView::ResizeMode modes[] = {QHeaderView::ResizeToContents,
                                             QHeaderView::Stretch,
                                             QHeaderView::ResizeToContents,
                                             QHeaderView::ResizeToContents,
                                             QHeaderView::Interactive,
                                             QHeaderView::ResizeToContents,
                                             QHeaderView::Fixed};
    for (int column = 0; column < 7; ++column) header->setSectionResizeMode(column, modes[column]);
    TableWidget* table = ui->combinationTableWidget;
    // The view does not take ownership of a column delegate, so the table is also passed as its
    // parent and deletes it. The table's general delegate is handed in to do the painting.
    table->setItemDelegateForColumn(0, new TypeColumnDelegate(table->itemDelegate(), table));
    // Explicit widths hold only for the Interactive and Fixed columns; those sized to contents or
    // stretched are computed by the header.
    header->resizeSection(4, 72);
    header->resizeSection(kActionColumn, 90);
    header->setMinimumSectionSize(50);
    // A stretched last section would override the fixed 90 pixels of the action column.
    header->setStretchLastSection(false);
    // The card beside the form leaves the table little room on a laptop (and
    // less at a larger scale): the page scrolls rather than cut 位置名称.
    ui->combinationTableWidget->keepColumnsWhole();
}

// Appends one row at the end. Built-in and custom rows differ in colour and, more importantly, in
// the last column: a built-in row gets a text item, a custom row a button as cell widget.
// _custom_row_of relies on that difference.
void PositionCombinationView::_add_to_table(const QString& name, const std::vector<int>& indices, int star,
                                            const QStringList& patterns, bool is_preset) {
    TableWidget* table = ui->combinationTableWidget;
    const int row = table->rowCount();
    table->insertRow(row);

    auto* type_item = new QTableWidgetItem(is_preset ? QStringLiteral("预置") : QStringLiteral("自定义"));
    auto* name_item = new QTableWidgetItem(name);
    if (is_preset) {
        type_item->setForeground(QColor(Qt::blue));
        name_item->setForeground(QColor(Qt::blue));
    }
    table->setItem(row, 0, type_item);
    table->setItem(row, kNameColumn, name_item);
    table->setItem(row, 2, new QTableWidgetItem(join_indices(indices)));
    table->setItem(row, 3, new QTableWidgetItem(QString::number(star) + QStringLiteral("星")));
    // An empty pattern list is shown as 默认, which also happens when the user unticks the offered
    // pattern box before adding.
    table->setItem(row, 4,
                   new QTableWidgetItem(patterns.isEmpty() ? QStringLiteral("默认") : patterns.join(QLatin1Char(','))));
    table->setItem(row, 5, new QTableWidgetItem(QStringLiteral("已启用")));

    if (is_preset) {
        auto* fixed = new QTableWidgetItem(QStringLiteral("不可删除"));
        fixed->setForeground(QColor(Qt::gray));
        table->setItem(row, kActionColumn, fixed);
        return;
    }
    auto* delete_btn = new QPushButton(QStringLiteral("删除"));
    delete_btn->setFixedSize(50, 25);
    delete_btn->setStyleSheet(kDeleteButtonSheet);
    // The button remembers the name, not the row number, because removing a row above it would
    // shift the number and make it point at another position.
    connect(delete_btn, &QPushButton::clicked, this, [this, name] {
        tasks_.start([this, name] { return _on_delete_clicked(name); }, QStringLiteral("position_delete"));
    });
    // The table takes ownership of the button, so removing the row disposes of it too.
    table->setCellWidget(row, kActionColumn, delete_btn);
}

// Returns right after the removal, because the rows below move up and the loop's index would no
// longer fit. A name that is not listed changes nothing.
void PositionCombinationView::_remove_table_row_by_name(const QString& name) {
    TableWidget* table = ui->combinationTableWidget;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem* item = table->item(row, kNameColumn);
        if (item && item->text() == name) {
            table->removeRow(row);
            return;
        }
    }
}

int PositionCombinationView::_custom_row_of(const QString& name) const {
    const TableWidget* table = ui->combinationTableWidget;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem* item = table->item(row, kNameColumn);
        // The cell widget test leaves out built-in rows, whose action column holds only an item,
        // so a built-in position of the same name is not reported.
        if (item && item->text() == name && table->cellWidget(row, kActionColumn)) return row;
    }
    return -1;
}

// Name, indices, star level and patterns are collected into locals before the await, so boxes
// ticked while the service works do not alter what is added. The selection is cleared only after
// success; a refusal leaves it as it is.
async_core::Task<> PositionCombinationView::_on_add_clicked() {
    const QStringList keys = _get_selected_positions();
    if (keys.isEmpty()) {
        notify_(InfoBar::Kind::Warning, QStringLiteral("提示"), QStringLiteral("请先选择位置"));
        co_return;
    }
    QString name;
    std::vector<int> indices;
    // Walking the map gives name and indices in place order: 千 and 个 produce 千个, {1, 4} and star
    // level 2. A single place is accepted as well, with star level 1 and no pattern.
    for (const Place& place : POSITION_MAP) {
        if (!keys.contains(QString::fromLatin1(place.key))) continue;
        name += place.name;
        indices.push_back(place.index);
    }
    const int star = static_cast<int>(indices.size());
    const QStringList patterns = _get_selected_patterns();
    const QString refused = QStringLiteral("位置组合已存在或为预置位置: ") + name;

    // A combination that is already listed is not added twice.
    if (position_service->custom_positions.contains(name) || _custom_row_of(name) >= 0) {
        notify_(InfoBar::Kind::Error, QStringLiteral("失败"), refused);
        co_return;
    }
    const bool added = co_await tasks_.alive(position_service->add_custom_position(name, indices, star));
    // The service has the last word: its refusal shows the same message as the check above, and no
    // row is added.
    if (!added) {
        notify_(InfoBar::Kind::Error, QStringLiteral("失败"), refused);
        co_return;
    }
    // Two clicks may have raced past the check above: still one row per name.
    if (_custom_row_of(name) < 0) _add_to_table(name, indices, star, patterns, false);
    notify_(InfoBar::Kind::Success, QStringLiteral("成功"), QStringLiteral("已添加位置组合: ") + name);
    _clear_selection();
}

// The name is taken by value so that the coroutine keeps its own copy across the await,
// independent of the button whose click started it and which goes away with the row.
async_core::Task<> PositionCombinationView::_on_delete_clicked(QString name) {
    MessageBox box(QStringLiteral("确认删除"),
                   QStringLiteral("确定要删除自定义位置 '") + name + QStringLiteral("' 吗？\n\n此操作不可撤销。"),
                   this);
    box.yesButton()->setText(QStringLiteral("删除"));
    box.cancelButton()->setText(QStringLiteral("取消"));
    // exec returns once the dialog is closed; any result but Accepted ends here, before the
    // service is called.
    if (box.exec() != QDialog::Accepted) co_return;

    const bool deleted = co_await tasks_.alive(position_service->delete_custom_position(name));
    // The row goes only after the service reports success, so a failed deletion leaves the
    // position listed and its button usable for another try.
    if (deleted) {
        _remove_table_row_by_name(name);
        notify_(InfoBar::Kind::Success, QStringLiteral("成功"), QStringLiteral("已删除自定义位置: ") + name);
    } else {
        notify_(InfoBar::Kind::Error, QStringLiteral("失败"), QStringLiteral("删除自定义位置失败: ") + name);
    }
}
