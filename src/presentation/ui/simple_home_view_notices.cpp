// The store's notices on the home window: bars in its layout below the game
// selector, so that none covers the draw. The window grows to hold them,
// within the screen, and gives up room where the screen is short of it.

#include "src/presentation/ui/fluent/info_bar.h"
#include "src/presentation/ui/simple_home_view.h"
#include "src/presentation/ui/xml/simple_home_ui.h"

#include <QEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

void SimpleHomeView::setup_notice_area_() {
    height_limit_ = maximumHeight();
    notice_area = new QWidget(ui->CardWidget);
    notice_area->setObjectName(QStringLiteral("homeNotices"));
    auto* column = new QVBoxLayout(notice_area);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    notice_area->hide();
    ui->verticalLayout_2->insertWidget(1, notice_area);
    // A notice closed, gone or told again with other text changes what the area holds.
    notice_area->installEventFilter(this);
}

void SimpleHomeView::show_notice(InfoBar* bar) {
    if (!bar) return;
    if (bar->parentWidget() != notice_area) bar->setParent(notice_area);
    if (notice_area->layout()->indexOf(bar) < 0) notice_area->layout()->addWidget(bar);
    bar->show();
    fit_notices_();
}

bool SimpleHomeView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == notice_area && !notice_fit_posted_ &&
        (event->type() == QEvent::LayoutRequest || event->type() == QEvent::ChildRemoved)) {
        // Once the change has settled, and once for a burst of them.
        notice_fit_posted_ = true;
        QTimer::singleShot(0, this, [this] {
            notice_fit_posted_ = false;
            fit_notices_();
        });
    }
    return QWidget::eventFilter(watched, event);
}

int SimpleHomeView::needed_height_() {
    // Layouts keep the heights they measured: every one from the notices and
    // the subtitle up asks again, and a notice just added is given its width
    // (its lines are counted at it).
    notice_area->layout()->invalidate();
    notice_area->updateGeometry();
    ui->verticalLayout_2->invalidate();
    ui->CardWidget->updateGeometry();
    ui->verticalLayout_4->invalidate();
    ui->CardWidget_2->updateGeometry();
    QLayout* box = layout();
    box->invalidate();
    box->activate();
    return box->hasHeightForWidth() ? box->totalHeightForWidth(width()) : box->totalSizeHint().height();
}

void SimpleHomeView::fit_notices_() {
    QList<InfoBar*> bars;
    QString said = QString::number(width());
    for (InfoBar* bar : notice_area->findChildren<InfoBar*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (bar->isHidden()) continue;
        bars << bar;
        said += u'\n' + bar->title() + u'\n' + bar->content();
    }
    // What this fit changes itself (lines, the subtitle) asks for none.
    if (said == notices_fitted_) return;
    notices_fitted_ = said;

    notice_area->setVisible(!bars.isEmpty());
    ui->subtitleLabel_2->show();
    for (InfoBar* bar : bars) bar->setMaxLines(0);
    const QRect area = screen() ? screen()->availableGeometry() : QRect();
    // The window's own part keeps its limit; notices may take the rest of the screen's height.
    const int room = bars.isEmpty() || area.isEmpty() ? height_limit_ : std::max(height_limit_, area.height());
    int needed = needed_height_();
    if (needed > room) {
        ui->subtitleLabel_2->hide();
        needed = needed_height_();
    }
    while (needed > room) {
        InfoBar* longest = nullptr;
        for (InfoBar* bar : bars)
            if (!longest || bar->shownLines() > longest->shownLines()) longest = bar;
        if (!longest || longest->shownLines() <= 1) break;
        longest->setMaxLines(longest->shownLines() - 1);
        needed = needed_height_();
    }
    // The newest stays even where it alone does not fit; the others come back when it goes.
    while (needed > room && bars.size() > 1) {
        bars.takeFirst()->dismiss();
        needed = needed_height_();
    }
    setMaximumHeight(std::max(height_limit_, needed));
    resize(width(), needed);
    if (isVisible() && !area.isEmpty() && geometry().bottom() > area.bottom())
        move(x(), std::max(area.top(), area.bottom() - height() + 1));
}
