#include "src/presentation/ui/fluent/table_widget.h"

#include "src/presentation/ui/fluent/fluent_theme.h"

#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>

#include <algorithm>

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
public:
    // Beside the section's own padding: the style draws the arrow there.
    static constexpr int kArrowRoom = 10;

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

void TableWidget::keepColumnsWhole() {
    if (keep_columns_whole_) return;
    keep_columns_whole_ = true;
    QHeaderView* header = horizontalHeader();
    // Whatever changes what the columns need asks the layout again: the
    // columns sized to their contents when rows come and go, the cells of a
    // stretched column, the header's look (a theme, a font).
    connect(header, &QHeaderView::sectionResized, this, [this](int column) {
        if (horizontalHeader()->sectionResizeMode(column) != QHeaderView::Stretch) updateGeometry();
    });
    connect(header, &QHeaderView::sectionCountChanged, this, [this] { updateGeometry(); });
    connect(model(), &QAbstractItemModel::dataChanged, this, [this] { updateGeometry(); });
    connect(model(), &QAbstractItemModel::rowsInserted, this, [this] { updateGeometry(); });
    connect(model(), &QAbstractItemModel::rowsRemoved, this, [this] { updateGeometry(); });
    connect(model(), &QAbstractItemModel::headerDataChanged, this, [this] { updateGeometry(); });
    header->installEventFilter(this);
    // Rows that bring the vertical bar take its width from the columns.
    verticalScrollBar()->installEventFilter(this);
    updateGeometry();
}

int TableWidget::headerTextWidth(int column) const {
    // The section's width at which the header draws its text whole: the
    // text's own and what the look keeps around it (padding, border, arrow).
    const QHeaderView* header = horizontalHeader();
    QStyleOptionHeader option;
    option.initFrom(header);
    option.orientation = Qt::Horizontal;
    option.section = column;
    option.text = model()->headerData(column, Qt::Horizontal).toString();
    option.textAlignment = header->defaultAlignment();
    constexpr int kProbe = 1000;
    option.rect = QRect(0, 0, kProbe, std::max(header->height(), 1));
    const int room = header->style()->subElementRect(QStyle::SE_HeaderLabel, &option, header).width();
    int width = header->fontMetrics().horizontalAdvance(option.text) + kProbe - room;
    if (header->isSortIndicatorShown()) width += ColumnHeader::kArrowRoom;
    return std::max(width, header->minimumSectionSize());
}

int TableWidget::columnsWidth() const {
    const QHeaderView* header = horizontalHeader();
    int width = 0;
    for (int column = 0; column < columnCount(); ++column) {
        if (header->isSectionHidden(column)) continue;
        // A stretched column takes what the others leave: it counts for its header.
        width += header->sectionResizeMode(column) == QHeaderView::Stretch ? headerTextWidth(column)
                                                                           : header->sectionSize(column);
    }
    return width;
}

QSize TableWidget::minimumSizeHint() const {
    QSize hint = QTableWidget::minimumSizeHint();
    if (!keep_columns_whole_) return hint;
    int width = columnsWidth() + 2 * frameWidth();
    if (verticalScrollBar()->isVisible()) width += verticalScrollBar()->width();
    if (!verticalHeader()->isHidden()) width += verticalHeader()->sizeHint().width();
    hint.setWidth(std::max(hint.width(), width));
    return hint;
}

void TableWidget::changeEvent(QEvent* event) {
    QTableWidget::changeEvent(event);
    if (keep_columns_whole_ && (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange))
        updateGeometry();
}

bool TableWidget::eventFilter(QObject* watched, QEvent* event) {
    if (keep_columns_whole_) {
        if (watched == horizontalHeader() && (event->type() == QEvent::StyleChange ||
                                              event->type() == QEvent::FontChange || event->type() == QEvent::Polish))
            updateGeometry();
        if (watched == verticalScrollBar() && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
            updateGeometry();
    }
    return QTableWidget::eventFilter(watched, event);
}

bool TableItem::operator<(const QTableWidgetItem& other) const {
    bool mine = false;
    bool theirs = false;
    const double a = text().trimmed().toDouble(&mine);
    const double b = other.text().trimmed().toDouble(&theirs);
    if (mine && theirs) return a < b;
    return QTableWidgetItem::operator<(other);
}
