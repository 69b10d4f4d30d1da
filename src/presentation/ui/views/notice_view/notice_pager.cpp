#include "src/presentation/ui/views/notice_view/notice_pager.h"

#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/fluent/combo_box.h"
#include "src/presentation/ui/fluent/labels.h"

#include <QHBoxLayout>

NoticePager::NoticePager(int page_size, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("noticePager"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new BodyLabel(QStringLiteral("每页显示:"), this));

    _page_size_combo = new ComboBox(this);
    _page_size_combo->addItems(
        {QStringLiteral("20"), QStringLiteral("50"), QStringLiteral("100"), QStringLiteral("200")});
    _page_size_combo->setCurrentText(QString::number(page_size));
    _page_size_combo->setMinimumWidth(80);
    connect(_page_size_combo, &QComboBox::currentTextChanged, this, &NoticePager::pageSizeChanged);
    row->addWidget(_page_size_combo);
    row->addSpacing(20);

    auto button = [this](const QString& text, int min_width, void (NoticePager::*requested)()) {
        auto* b = new PushButton(text, this);
        b->setMinimumWidth(min_width);
        connect(b, &QPushButton::clicked, this, requested);
        return b;
    };
    _first_page_btn = button(QStringLiteral("首页"), 60, &NoticePager::firstPageRequested);
    _prev_page_btn = button(QStringLiteral("上一页"), 80, &NoticePager::prevPageRequested);
    row->addWidget(_first_page_btn);
    row->addWidget(_prev_page_btn);
    _page_info_label = new BodyLabel(QStringLiteral("第 1 / 1 页"), this);
    _page_info_label->setMinimumWidth(100);
    row->addWidget(_page_info_label);
    _next_page_btn = button(QStringLiteral("下一页"), 80, &NoticePager::nextPageRequested);
    _last_page_btn = button(QStringLiteral("末页"), 60, &NoticePager::lastPageRequested);
    row->addWidget(_next_page_btn);
    row->addWidget(_last_page_btn);
    row->addStretch(0);
    _total_count_label = new BodyLabel(QStringLiteral("共 0 条"), this);
    row->addWidget(_total_count_label);
}

void NoticePager::show_page(int current, int total_pages, int total_count) {
    _page_info_label->setText(QStringLiteral("第 ") + QString::number(current) + QStringLiteral(" / ") +
                              QString::number(total_pages) + QStringLiteral(" 页"));
    _total_count_label->setText(QStringLiteral("共 ") + QString::number(total_count) + QStringLiteral(" 条"));
    _first_page_btn->setEnabled(current > 1);
    _prev_page_btn->setEnabled(current > 1);
    _next_page_btn->setEnabled(current < total_pages);
    _last_page_btn->setEnabled(current < total_pages);
}
