#pragma once

// Filling a table: while a TableFill lives the table neither paints nor emits
// its signals, and its horizontal header sizes nothing (every item placed in a
// column that fits its contents would make the header measure the whole column
// again, so a fill of n rows would cost n full measurements). When it goes the
// resize modes come back, the columns are measured once, the signals are as
// they were and the table paints again.

#include <QHeaderView>
#include <QTableWidget>

#include <vector>

class TableFill {
public:
    explicit TableFill(QTableWidget* table)
        : table_(table),
          header_(table->horizontalHeader()),
          was_blocked_(table->blockSignals(true)),
          was_painting_(table->updatesEnabled()) {
        // A table already held still (by its page) is left to whoever holds it.
        if (was_painting_) table_->setUpdatesEnabled(false);
        for (int c = 0; c < header_->count(); ++c) modes_.push_back(header_->sectionResizeMode(c));
        header_->setSectionResizeMode(QHeaderView::Interactive);
    }
    ~TableFill() {
        for (int c = 0; c < static_cast<int>(modes_.size()) && c < header_->count(); ++c)
            header_->setSectionResizeMode(c, modes_[static_cast<size_t>(c)]);
        table_->blockSignals(was_blocked_);
        if (was_painting_) table_->setUpdatesEnabled(true);
    }
    TableFill(const TableFill&) = delete;
    TableFill& operator=(const TableFill&) = delete;

private:
    QTableWidget* table_;
    QHeaderView* header_;
    bool was_blocked_;
    bool was_painting_;
    std::vector<QHeaderView::ResizeMode> modes_;
};
