/*
 * Builds the page's shell and connects its controls to coroutine tasks. The constructor fetches
 * the services, creates the widgets, connects their signals and then schedules the first load;
 * that order matters, because the connections dereference the widgets. Each slot only starts a
 * task through tasks_ and returns its handle, so the work runs later on the event loop. The row
 * helpers at the end forward to pattern_rows, with _pattern_data as the rows behind the summary.
 */
#include "src/presentation/ui/views/pattern_view/pattern_view.h"

#include "src/application/game_data/game_data_service.h"
#include "src/application/pattern_analysis/pattern_analysis_service.h"
#include "src/application/position/position_service.h"
#include "src/infrastructure/async_core/sync.h"
#include "src/infrastructure/database/repositories/stats_repository.h"
#include "src/infrastructure/di/container.h"
#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/fluent/combo_box.h"
#include "src/presentation/ui/fluent/info_bar.h"
#include "src/presentation/ui/views/page_bar.h"
#include "src/presentation/ui/views/pattern_view/pattern_view_log.h"

#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

using pattern_view::kLog;

namespace {

// Qt's tab widget, as tall as the tab shown rather than its tallest tab, so
// the page scrolls only as far as the result or the review reaches.
class CurrentTabWidget : public QTabWidget {
public:
    // The size hints depend on the current tab, so the layout has to be told to ask for them again
    // after a switch.
    CurrentTabWidget() {
        connect(this, &QTabWidget::currentChanged, this, [this] { updateGeometry(); });
    }
    // With no tab, the default QSize() counts as -1 by -1, and around() then returns little more
    // than the bar's own size.
    QSize sizeHint() const override { return around(currentWidget() ? currentWidget()->sizeHint() : QSize()); }
    QSize minimumSizeHint() const override {
        return around(currentWidget() ? currentWidget()->minimumSizeHint() : QSize());
    }

private:
    // The bar lies above the page, so widths take the larger and heights add up, plus 4 each way:
    // a 600x400 page under a 200x30 bar gives 604x434.
    QSize around(QSize page) const {
        const QSize bar = tabBar()->sizeHint();
        return {std::max(page.width(), bar.width()) + 4, page.height() + bar.height() + 4};
    }
};

}  // namespace
using pattern_rows::AnalysisSummary;
using pattern_rows::PatternRow;

PatternView::PatternView(DIContainer& container)
    : SingleDirectionScrollArea(nullptr, Qt::Vertical),
      tasks_(pattern_view::kLog),
      review_lock_(std::make_shared<async_core::AsyncMutex>()) {
    // These four lookups stand outside the try, so an exception from one of them leaves the
    // constructor; only the monitor is optional.
    pattern_service = container.get<PatternAnalysisService>("pattern_analysis_service");
    position_service = container.get<PositionService>("position_service");
    game_data_service = container.get<GameDataService>("game_data_service");
    stats_repository = container.get<StatsRepository>("stats_repository");
    omission_monitor_service = nullptr;
    try {
        omission_monitor_service = find_condition_source(container);
    } catch (const std::exception&) {
        omission_monitor_service = nullptr;  // the service's own figures serve
    }
    _current_game_code.reset();
    _current_position.reset();
    _pattern_data.clear();
    _init_ui();
    _connect_signals();
    // The page is the timer's context object, so the call is dropped if the page is destroyed
    // within the 100 ms.
    QTimer::singleShot(100, this, [this] { _load_initial_data(); });
    kLog.info("形态分析视图已重构为工作台布局");
}

// Members are destroyed before the base class, so tasks_ marks the page gone and cancels its tasks
// while the child widgets still exist.
PatternView::~PatternView() = default;

void PatternView::_init_ui() {
    auto* content = new QWidget();
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    _create_title_section(layout);
    _create_toolbar_section(layout);
    _create_analysis_summary_section(layout);
    _create_main_content_section(layout);
    // Hands the content widget, and the widgets under it, to the scroll area, which deletes it
    // with the page.
    setWidget(content);
    setWidgetResizable(true);
    // On a small screen (2x scale) the toolbar is wider than the page: it then
    // scrolls sideways too, so every control stays in reach.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

// The first tab added becomes the current one, so the page opens on the analysis result.
void PatternView::_create_main_content_section(QVBoxLayout* parent_layout) {
    tab_widget = new CurrentTabWidget();
    tab_widget->addTab(_create_result_tab(), QStringLiteral("本次分析"));
    tab_widget->addTab(_create_review_tab(), QStringLiteral("统计复盘"));
    parent_layout->addWidget(tab_widget);
}

// Call only after _init_ui(), which creates these widgets. currentTextChanged also fires when code
// changes the selection, so filling a selector later starts its task just as a user's choice does,
// unless its signals are blocked.
void PatternView::_connect_signals() {
    connect(refresh_btn, &QPushButton::clicked, this, [this] { _on_refresh_clicked(); });
    connect(analyze_btn, &QPushButton::clicked, this, [this] { _on_analyze_clicked(); });
    connect(game_combo, &QComboBox::currentTextChanged, this, [this](const QString& t) { _on_game_changed(t); });
    connect(position_combo, &QComboBox::currentTextChanged, this,
            [this](const QString& t) { _on_position_changed(t); });
    connect(time_range_combo, &QComboBox::currentTextChanged, this,
            [this](const QString& t) { _on_time_range_changed(t); });
}

void PatternView::_show_success_message(const QString& message) {
    show_bar(this, InfoBar::Kind::Success, QStringLiteral("成功"), message, 2000);
}

void PatternView::_show_warning_message(const QString& message) {
    show_bar(this, InfoBar::Kind::Warning, QStringLiteral("警告"), message, 2000);
}

// Stays for 3000 ms, a second longer than the success and warning bars.
void PatternView::_show_error_message(const QString& message) {
    show_bar(this, InfoBar::Kind::Error, QStringLiteral("错误"), message, 3000);
}

// ------------------------------------------------------------------ coroutine slots

async_core::TaskHandle PatternView::_load_initial_data() {
    // The lambda is no coroutine itself: it calls the member coroutine, whose frame keeps its own
    // page pointer and does not depend on the lambda's capture. The other slots follow the same
    // form.
    const async_core::TaskHandle task = tasks_.start([this] { return load_initial_data_async_(); },
                                                     QStringLiteral("pattern_initial_load"), /*soon=*/true);
    // Runs after a failure or a cancel too. A cancelled task can end after the page has gone, so
    // the token, taken now, is asked before the member is written.
    task.add_done_callback([this, alive = tasks_.alive()] {
        if (alive) initial_load_done_ = true;
    });
    return task;
}
// Nothing here holds back a second click; each one starts a task of its own.
async_core::TaskHandle PatternView::_on_refresh_clicked() {
    return tasks_.start([this] { return on_refresh_clicked_async_(); }, QStringLiteral("pattern_refresh"),
                        /*soon=*/true);
}
async_core::TaskHandle PatternView::_on_analyze_clicked() {
    return tasks_.start([this] { return on_analyze_clicked_async_(); }, QStringLiteral("pattern_analyze"),
                        /*soon=*/true);
}
// The new text is not passed on; the coroutine receives only the page.
async_core::TaskHandle PatternView::_on_game_changed(const QString&) {
    return tasks_.start([this] { return on_game_changed_async_(); }, QStringLiteral("pattern_game_changed"),
                        /*soon=*/true);
}
async_core::TaskHandle PatternView::_on_position_changed(const QString&) {
    return tasks_.start([this] { return on_position_changed_async_(); }, QStringLiteral("pattern_position_changed"),
                        /*soon=*/true);
}
// Starts the review refresh directly, with no wrapper coroutine in between.
async_core::TaskHandle PatternView::_on_time_range_changed(const QString&) {
    return tasks_.start([this] { return _load_stats_data(); }, QStringLiteral("pattern_range_changed"), /*soon=*/true);
}

// ------------------------------------------------------------------ rows

std::vector<PatternRow> PatternView::_normalize_pattern_data(const std::vector<QVariantMap>& patterns,
                                                             const std::optional<QString>& position) const {
    // The position serves only as the fallback for rows that carry none.
    return pattern_rows::normalize(patterns, position);
}
int PatternView::_risk_rank(const QString& risk_level) { return pattern_rows::risk_rank(risk_level); }
QString PatternView::_risk_color(const QString& risk_level) { return pattern_rows::risk_color(risk_level); }
// None until an analysis has stored rows, since the constructor leaves _pattern_data empty.
std::optional<AnalysisSummary> PatternView::get_analysis_summary() const {
    return pattern_rows::summary(_pattern_data);
}
