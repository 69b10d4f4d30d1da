#include "src/presentation/ui/fluent/table_widget.h"

#include "src/presentation/ui/fluent/fluent_theme.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>

namespace {

// Item colours are written for the light look; in the dark one they pass
// through the theme, so dark text and light cell fills stay readable.
class ThemedItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (!isDarkTheme()) return;
        // The cell's own fill, or the table's (written white in the light look).
        QColor light_background(Qt::white);
        QColor dark_background = option->palette.color(QPalette::Base);
        if (const QVariant bg = index.data(Qt::BackgroundRole); bg.canConvert<QBrush>() && bg.isValid()) {
            light_background = qvariant_cast<QBrush>(bg).color();
            dark_background = darkColor(light_background);
            option->backgroundBrush = dark_background;
        }
        // Coloured text stands off its cell as it does in the light look.
        if (const QVariant fg = index.data(Qt::ForegroundRole); fg.canConvert<QBrush>() && fg.isValid())
            option->palette.setBrush(QPalette::Text,
                                     darkTextOn(qvariant_cast<QBrush>(fg).color(), light_background, dark_background));
    }
};

// Column headers keep the sort arrow's room beside their text only while the
// header shows an arrow: a table that never sorts gives its columns' text the
// whole width. Every section keeps that room while arrows show, so no text
// moves when the arrow goes to another column.
class ColumnHeader : public QHeaderView {
    // Beside the section's own padding: the style draws the arrow there.
    static constexpr int kArrowRoom = 10;

public:
    explicit ColumnHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
        // As the table's own header has it.
        setSectionsClickable(true);
        setHighlightSections(true);
    }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logical_index) const override {
        if (!rect.isValid() || !isSortIndicatorShown()) {
            QHeaderView::paintSection(painter, rect, logical_index);
            return;
        }
        QStyleOptionHeaderV2 option;
        initStyleOption(&option);
        initStyleOptionForIndex(&option, logical_index);
        option.rect = rect;
        QStyleOptionHeaderV2 label = option;
        label.rect = style()->subElementRect(QStyle::SE_HeaderLabel, &option, this).adjusted(0, 0, -kArrowRoom, 0);

        painter->save();
        painter->setClipRect(rect, Qt::IntersectClip);
        style()->drawControl(QStyle::CE_HeaderSection, &option, painter, this);
        if (label.rect.isValid()) style()->drawControl(QStyle::CE_HeaderLabel, &label, painter, this);
        if (option.sortIndicator != QStyleOptionHeader::None) {
            QStyleOptionHeaderV2 arrow = option;
            arrow.rect = style()->subElementRect(QStyle::SE_HeaderArrow, &option, this);
            style()->drawPrimitive(QStyle::PE_IndicatorHeaderArrow, &arrow, painter, this);
        }
        painter->restore();
    }
};

}  // namespace

TableWidget::TableWidget(QWidget* parent) : QTableWidget(parent) {
    setHorizontalHeader(new ColumnHeader(this));
    setItemDelegate(new ThemedItemDelegate(this));
}

bool TableItem::operator<(const QTableWidgetItem& other) const {
    bool mine = false;
    bool theirs = false;
    const double a = text().trimmed().toDouble(&mine);
    const double b = other.text().trimmed().toDouble(&theirs);
    if (mine && theirs) return a < b;
    return QTableWidgetItem::operator<(other);
}
