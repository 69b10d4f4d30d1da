#pragma once

// Filling a table whose columns fit their contents: every item placed makes
// the header measure the whole column again, so a fill of n rows costs n
// times a full measurement. While a TableFill lives the horizontal header
// sizes nothing; when it goes the resize modes come back and the columns are
// measured once.

#include <QHeaderView>
#include <QTableWidget>

#include <vector>

class TableFill {
public:
    explicit TableFill(QTableWidget* table) : header_(table->horizontalHeader()) {
        for (int c = 0; c < header_->count(); ++c) modes_.push_back(header_->sectionResizeMode(c));
        header_->setSectionResizeMode(QHeaderView::Interactive);
    }
    ~TableFill() {
        for (int c = 0; c < static_cast<int>(modes_.size()) && c < header_->count(); ++c)
            header_->setSectionResizeMode(c, modes_[static_cast<size_t>(c)]);
    }
    TableFill(const TableFill&) = delete;
    TableFill& operator=(const TableFill&) = delete;

private:
    QHeaderView* header_;
    std::vector<QHeaderView::ResizeMode> modes_;
};
