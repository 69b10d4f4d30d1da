#pragma once

// The paging row under the monitoring page's table: the page size, the first /
// previous / next / last buttons, "第 n / m 页" and "共 n 条". It shows the
// page it is told and reports the user's requests; the page does the paging.

#include <QString>
#include <QWidget>

class BodyLabel;
class ComboBox;
class PushButton;

class NoticePager : public QWidget {
    Q_OBJECT
public:
    explicit NoticePager(int page_size, QWidget* parent = nullptr);

    // Page `current` of `total_pages`, `total_count` conditions in all.
    void show_page(int current, int total_pages, int total_count);

Q_SIGNALS:
    void firstPageRequested();
    void prevPageRequested();
    void nextPageRequested();
    void lastPageRequested();
    void pageSizeChanged(const QString& text);

private:
    friend struct NoticeWidgetTestAccess;

    ComboBox* _page_size_combo = nullptr;
    PushButton* _first_page_btn = nullptr;
    PushButton* _prev_page_btn = nullptr;
    BodyLabel* _page_info_label = nullptr;
    PushButton* _next_page_btn = nullptr;
    PushButton* _last_page_btn = nullptr;
    BodyLabel* _total_count_label = nullptr;
};
