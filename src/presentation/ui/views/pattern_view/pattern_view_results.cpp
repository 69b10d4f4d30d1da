// The summary cards and suggestions, the result tab with its table, and the
// result charts; also the redraw of all eight charts of the page.

#include "src/presentation/ui/components/charts/bar_chart.h"
#include "src/presentation/ui/components/charts/line_chart.h"
#include "src/presentation/ui/components/charts/pie_chart.h"
#include "src/presentation/ui/fluent/cards.h"
#include "src/presentation/ui/fluent/labels.h"
#include "src/presentation/ui/fluent/table_widget.h"
#include "src/presentation/ui/views/pattern_view/pattern_view.h"
#include "src/presentation/ui/views/pattern_view/pattern_view_log.h"
#include "src/presentation/ui/views/table_fill.h"

#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QTableWidgetItem>
#include <QVBoxLayout>

#include <optional>

using pattern_rows::AnalysisSummary;
using pattern_rows::PatternRow;
using pattern_view::kLog;

namespace {

// The risk column sorts by the rank of its level, never by its text.
class RiskItem : public TableItem {
public:
    using TableItem::TableItem;
    // Compares texts through their rank, so both items must hold a risk level. That holds because
    // _update_result_table puts a RiskItem in each cell of the risk column. Equal ranks are not
    // less than each other, as a sort needs.
    bool operator<(const QTableWidgetItem& other) const override {
        return pattern_rows::risk_rank(text()) < pattern_rows::risk_rank(other.text());
    }
};

// The order fixes the column numbers used elsewhere: the row texts, the coloured columns 3 and 4,
// the risk column 7 and the resize modes all follow it. Move a header and those must move too.
const QStringList kResultHeaders = {QStringLiteral("位置"),     QStringLiteral("形态类型"), QStringLiteral("形态值"),
                                    QStringLiteral("当前遗漏"), QStringLiteral("平均遗漏"), QStringLiteral("最大遗漏"),
                                    QStringLiteral("出现次数"), QStringLiteral("风险等级")};

// Handed whole to the type pie, however many types there are.
const QStringList kTypeColors = {QStringLiteral("#2563EB"), QStringLiteral("#D97706"), QStringLiteral("#059669"),
                                 QStringLiteral("#DC2626"), QStringLiteral("#7C3AED")};

// Fixed notation with two places: 5 reads as 5.00 and 12.345678 as 12.35, so averages line up in
// the cards, lines and table.
QString two_decimals(double value) { return QString::number(value, 'f', 2); }

// The layout makes the group the chart's parent, so the chart lives and dies with it. The group
// itself has no parent until the caller adds it to a layout.
QGroupBox* chart_group(const QString& title, QWidget* chart) {
    auto* group = new QGroupBox(title);
    auto* layout = new QVBoxLayout(group);
    layout->addWidget(chart);
    return group;
}

}  // namespace

// ------------------------------------------------------------------ summary and suggestions

void PatternView::_create_analysis_summary_section(QVBoxLayout* parent_layout) {
    // Creates the cards and labels that _update_summary_cards and _update_insights write to, so it
    // has to run before the first redraw.
    auto* row = new QHBoxLayout();
    row->setSpacing(12);

    auto* figures = new QWidget();
    auto* grid = new QGridLayout(figures);
    grid->setSpacing(12);
    summary_total_card = _create_stat_card(QStringLiteral("分析形态"), QStringLiteral("0"), QStringLiteral("个"),
                                           QStringLiteral("#D97706"));
    summary_risk_card = _create_stat_card(QStringLiteral("高风险形态"), QStringLiteral("0"), QStringLiteral("个"),
                                          QStringLiteral("#DC2626"));
    summary_max_card = _create_stat_card(QStringLiteral("最高当前遗漏"), QStringLiteral("0"), QStringLiteral("期"),
                                         QStringLiteral("#2563EB"));
    summary_avg_card = _create_stat_card(QStringLiteral("平均遗漏"), QStringLiteral("0.00"), QStringLiteral("期"),
                                         QStringLiteral("#059669"));
    grid->addWidget(summary_total_card, 0, 0);
    grid->addWidget(summary_risk_card, 0, 1);
    grid->addWidget(summary_max_card, 1, 0);
    grid->addWidget(summary_avg_card, 1, 1);
    // The stretch factors 2 here and 3 for the suggestions share the width: of 1000 spare pixels
    // about 400 go to the figures and 600 to the card.
    row->addWidget(figures, 2);

    insight_card = new CardWidget();
    auto* insight_layout = new QVBoxLayout(insight_card);
    insight_layout->setContentsMargins(16, 14, 16, 14);
    insight_layout->setSpacing(8);
    insight_layout->addWidget(new SubtitleLabel(QStringLiteral("本次建议")));
    insight_hint_label = new CaptionLabel(QStringLiteral("分析后会自动提炼出值得优先关注的形态。"));
    insight_layout->addWidget(insight_hint_label);
    insight_summary_label = new BodyLabel(QStringLiteral("当前还没有可展示的分析结果。"));
    insight_summary_label->setWordWrap(true);
    insight_layout->addWidget(insight_summary_label);
    // The lines have a layout of their own so that _update_insights can empty it without touching
    // the title, hint and summary above.
    insight_list_layout = new QVBoxLayout();
    insight_list_layout->setSpacing(6);
    // The starting line is an ordinary entry of that layout and goes with the first update.
    insight_list_layout->addWidget(_create_hint_line(QStringLiteral("选择彩种与位置后开始分析。")));
    insight_list_layout->addStretch();
    insight_layout->addLayout(insight_list_layout);
    row->addWidget(insight_card, 3);

    parent_layout->addLayout(row);
}

// Only the value label is kept as a member, since set_value changes nothing else; title and unit
// stay as built. The child widgets belong to the card through its layout.
StatCard::StatCard(const QString& title, const QString& value, const QString& unit, const QString& color) {
    setMinimumHeight(96);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(6);
    layout->addWidget(new CaptionLabel(title));
    auto* value_row = new QHBoxLayout();
    _value_label = new TitleLabel(value);
    auto* unit_label = new BodyLabel(unit);
    // Value and unit share the accent colour, while the title keeps its own.
    const QString sheet = QStringLiteral("color: ") + color + QStringLiteral(";");
    _value_label->setStyleSheet(sheet);
    unit_label->setStyleSheet(sheet);
    value_row->addWidget(_value_label);
    value_row->addWidget(unit_label);
    value_row->addStretch();
    layout->addLayout(value_row);
}

void StatCard::set_value(const QString& text) { _value_label->setText(text); }

// Gives the text as shown, such as "0.00", not a number.
QString StatCard::value() const { return _value_label->text(); }

StatCard* PatternView::_create_stat_card(const QString& title, const QString& value, const QString& unit,
                                         const QString& color) {
    return new StatCard(title, value, unit, color);
}

// The caller must put the frame into a layout, which then gives it a parent.
QFrame* PatternView::_create_hint_line(const QString& text) {
    auto* frame = new QFrame();
    // The name ties the style below to this frame alone. Without the selector, Qt would pass the
    // background and rounded corners on to the label inside as well.
    frame->setObjectName(QStringLiteral("patternInsightLine"));
    frame->setStyleSheet(
        QStringLiteral("#patternInsightLine { background: rgba(37, 99, 235, 0.06); border-radius: 8px; }"));
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->addWidget(new CaptionLabel(text));
    return frame;
}

void PatternView::_update_summary_cards(const std::optional<AnalysisSummary>& summary) {
    // Without a summary the cards show the figures of a default AnalysisSummary, not those left
    // from an earlier run.
    const AnalysisSummary s = summary.value_or(AnalysisSummary{});
    summary_total_card->set_value(QString::number(s.total_patterns));
    summary_risk_card->set_value(QString::number(s.high_omission_count));
    summary_max_card->set_value(QString::number(s.max_omission));
    summary_avg_card->set_value(two_decimals(s.avg_omission));
}

// Rebuilds the list from nothing on each call: a line for each of the first rows, or one hint if
// there are none, then a stretch.
void PatternView::_update_insights(const std::optional<AnalysisSummary>& summary) {
    // Each removal moves the rest up, so index 0 is right until the layout is empty. takeAt hands
    // over the item but not the life of its widget, so both are released here. The widget pointer
    // is read before the item is deleted, and the stretch has no widget.
    while (insight_list_layout->count() > 0) {
        QLayoutItem* item = insight_list_layout->takeAt(0);
        if (QWidget* line = item->widget()) line->deleteLater();
        delete item;
    }
    // Tests the rows themselves and not the summary, because the lines below are made from them.
    if (_pattern_data.empty()) {
        insight_summary_label->setText(QStringLiteral("当前还没有可展示的分析结果。"));
        insight_list_layout->addWidget(_create_hint_line(QStringLiteral("请先执行一次形态分析。")));
        insight_list_layout->addStretch();
        return;
    }
    const AnalysisSummary s = summary.value_or(AnalysisSummary{});
    insight_summary_label->setText("本次分析覆盖 " + QString::number(s.total_patterns) + " 个形态，其中 " +
                                   QString::number(s.high_omission_count) + " 个需要优先关注。");
    // Takes the rows in stored order without sorting, so the order left by _normalize_pattern_data
    // decides which three are shown. Two rows give two lines. The explicit size_t lets std::min
    // compare the literal with size().
    for (size_t i = 0; i < std::min<size_t>(3, _pattern_data.size()); ++i) {
        const PatternRow& r = _pattern_data[i];
        insight_list_layout->addWidget(_create_hint_line(r.pattern_type + "=" + r.pattern_value + " | 当前遗漏 " +
                                                         QString::number(r.current_omission) + " | 平均 " +
                                                         two_decimals(r.avg_omission) + " | 风险 " + r.risk_level));
    }
    // Comes in addition to the lines above, so the reader sees the top patterns and is told that
    // none stands out.
    if (s.high_omission_count == 0)
        insight_list_layout->addWidget(_create_hint_line(QStringLiteral("当前没有明显偏离平均遗漏的形态。")));
    // The clearing loop removed the earlier stretch too. Without a new one the lines would spread
    // over the card's height.
    insight_list_layout->addStretch();
}

// ------------------------------------------------------------------ result tab and table

QWidget* PatternView::_create_result_tab() {
    // Creates the count label, the table and both charts, which the update methods use unchecked.
    // It must therefore run before the first analysis is drawn.
    auto* tab = new QWidget();
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout();
    auto* titles = new QVBoxLayout();
    titles->addWidget(new SubtitleLabel(QStringLiteral("分析结果")));
    titles->addWidget(new CaptionLabel(QStringLiteral("结果按风险等级和当前遗漏优先展示，方便直接定位异常形态。")));
    header->addLayout(titles);
    header->addStretch();
    result_count_label = new CaptionLabel(QStringLiteral("0 条结果"));
    header->addWidget(result_count_label);
    layout->addLayout(header);

    result_table = new TableWidget();
    result_table->setColumnCount(static_cast<int>(kResultHeaders.size()));
    result_table->setHorizontalHeaderLabels(kResultHeaders);
    result_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    result_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    result_table->setSelectionMode(QAbstractItemView::SingleSelection);
    result_table->setAlternatingRowColors(true);
    // Stays off while the table is empty; _update_result_table turns it on once the rows are in.
    result_table->setSortingEnabled(false);
    result_table->verticalHeader()->setVisible(false);
    // The first seven columns fit their contents and the last one takes the remaining width. Both
    // numbers depend on the eight entries of kResultHeaders.
    for (int c = 0; c < 7; ++c)
        result_table->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    result_table->horizontalHeader()->setSectionResizeMode(7, QHeaderView::Stretch);
    result_table->setMinimumHeight(360);
    layout->addWidget(result_table);

    auto* charts = new QGridLayout();
    charts->setSpacing(12);
    risk_bar_chart = new BarChart();
    // The 8 in the title is the row limit in _update_result_charts; change them together.
    risk_bar_chart->set_title(QStringLiteral("当前遗漏 Top 8"));
    risk_bar_chart->set_labels(QStringLiteral("当前遗漏"), QStringLiteral("形态"));
    charts->addWidget(chart_group(QStringLiteral("高优先级形态"), risk_bar_chart), 0, 0);
    type_distribution_chart = new PieChart();
    charts->addWidget(chart_group(QStringLiteral("形态类型分布"), type_distribution_chart), 0, 1);
    layout->addLayout(charts);
    return tab;
}

// Picks the colours by rank, so texts of equal rank look alike. They grow stronger with the rank,
// from amber at 2 through red on pale red at 3 to white on solid red at 4.
void PatternView::_apply_risk_style(QTableWidgetItem* item, const QString& risk_level) {
    struct Style {
        const char* text;
        const char* background;
    };
    // The grey pair covers each rank that has no case below, rank 1 among them.
    Style style{"#475569", "#E2E8F0"};
    switch (pattern_rows::risk_rank(risk_level)) {
        case 2:
            style = {"#B45309", "#FEF3C7"};
            break;
        case 3:
            style = {"#B91C1C", "#FEE2E2"};
            break;
        case 4:
            style = {"#FFFFFF", "#DC2626"};
            break;
        default:
            break;
    }
    item->setForeground(QColor(QString::fromLatin1(style.text)));
    item->setBackground(QColor(QString::fromLatin1(style.background)));
}

// Fills the table from the given rows and then sorts only the view. The vector keeps its order, so
// the charts and suggestions don't depend on how the user sorts the table.
void PatternView::_update_result_table(const std::vector<PatternRow>& patterns) {
    QTableWidget* table = result_table;
    result_count_label->setText(QString::number(patterns.size()) + " 条结果");
    {
        // Lives just for this block, so it has ended before sorting is switched on again.
        const TableFill fill(table);
        // With sorting on, Qt may move a row as soon as its cell in the sorted column is set. The
        // remaining cells of row r would then land in another row. A second analysis needs this,
        // as the first one leaves sorting on.
        table->setSortingEnabled(false);
        // Also drops surplus rows: going from 20 patterns to 12 removes the last 8, and an empty
        // vector clears the table.
        table->setRowCount(static_cast<int>(patterns.size()));
        for (size_t r = 0; r < patterns.size(); ++r) {
            const PatternRow& row = patterns[r];
            // One text for each header, in the order of kResultHeaders.
            const QStringList texts = {row.position,
                                       row.pattern_type,
                                       row.pattern_value,
                                       QString::number(row.current_omission),
                                       two_decimals(row.avg_omission),
                                       QString::number(row.max_omission),
                                       QString::number(row.appear_count),
                                       row.risk_level};
            for (int c = 0; c < texts.size(); ++c) {
                // Only the risk column needs its own comparison; ranked by text, the levels would
                // not follow their severity.
                QTableWidgetItem* item = c == 7 ? new RiskItem(texts[c]) : new TableItem(texts[c]);
                item->setTextAlignment(Qt::AlignCenter);
                // The risk cell gets a pair of colours by level. Current and average omission get
                // a fixed text colour each, whatever their value.
                if (c == 7)
                    _apply_risk_style(item, row.risk_level);
                else if (c == 3)
                    item->setForeground(QColor(QStringLiteral("#B91C1C")));
                else if (c == 4)
                    item->setForeground(QColor(QStringLiteral("#2563EB")));
                // The table takes ownership of the item and deletes the one it replaces.
                table->setItem(static_cast<int>(r), c, item);
            }
        }
    }
    table->setSortingEnabled(true);
    // Each update returns to the highest risk first, even if the user had sorted by another
    // column: ranks 2, 4 and 3 come out as 4, 3, 2.
    table->sortItems(7, Qt::DescendingOrder);
}

// ------------------------------------------------------------------ charts

void PatternView::_update_result_charts(const std::vector<PatternRow>& patterns) {
    // Empty lists are sent on purpose: without them the charts would go on showing the patterns of
    // the previous analysis.
    if (patterns.empty()) {
        risk_bar_chart->update_data(
            QVariantMap{{QStringLiteral("categories"), QVariantList{}}, {QStringLiteral("values"), QVariantList{}}});
        type_distribution_chart->update_data(
            QVariantMap{{QStringLiteral("labels"), QVariantList{}}, {QStringLiteral("values"), QVariantList{}}});
        return;
    }
    // The three lists run in parallel, entry i of each describing bar i, so they must be appended
    // to together.
    QVariantList categories, values, colors;
    // Takes the leading rows as stored, at most eight; five rows give five bars.
    for (size_t i = 0; i < std::min<size_t>(8, patterns.size()); ++i) {
        const PatternRow& r = patterns[i];
        categories.append(r.pattern_type + "-" + r.pattern_value);
        values.append(r.current_omission);
        // The bar's colour carries the risk, so a short bar can still stand out as a high one.
        colors.append(_risk_color(r.risk_level));
    }
    risk_bar_chart->update_data(QVariantMap{{QStringLiteral("categories"), categories},
                                            {QStringLiteral("values"), values},
                                            {QStringLiteral("colors"), colors}});

    // Types and counts share their index and keep the order of first appearance: rows of type A,
    // B, A give the types A, B and the counts 2, 1. All rows are counted here, not just the eight
    // in the bars.
    QStringList types;
    QList<int> counts;
    for (const PatternRow& r : patterns) {
        const qsizetype at = types.indexOf(r.pattern_type);
        // indexOf gives -1 for a type not met before, which starts a new entry at 1.
        if (at < 0) {
            types.append(r.pattern_type);
            counts.append(1);
        } else {
            ++counts[at];
        }
    }
    QVariantList labels, type_counts, pie_colors;
    for (qsizetype i = 0; i < types.size(); ++i) {
        labels.append(types[i]);
        type_counts.append(counts[i]);
    }
    for (const QString& color : kTypeColors) pie_colors.append(color);
    type_distribution_chart->update_data(QVariantMap{{QStringLiteral("labels"), labels},
                                                     {QStringLiteral("values"), type_counts},
                                                     {QStringLiteral("colors"), pie_colors}});
}

// Reaches over both tabs, so the result tab and the review tab must have been built.
// _load_stats_data calls it as its last drawing step.
void PatternView::_update_all_charts() {
    try {
        const std::vector<QWidget*> charts = {usage_pie_chart,  golden_pie_chart,       hit_bar_chart,
                                              verify_bar_chart, pattern_bar_chart,      daily_line_chart,
                                              risk_bar_chart,   type_distribution_chart};
        // All eight are checked before the first one is refreshed, so a missing chart leaves none
        // half done. The throw ends in the catch below and goes to the log, not to the caller.
        for (QWidget* chart : charts)
            if (!chart) throw std::runtime_error("图表不存在");
        // Called on the typed members, since the list above holds plain QWidget pointers, which
        // have no refresh_chart.
        usage_pie_chart->refresh_chart();
        golden_pie_chart->refresh_chart();
        hit_bar_chart->refresh_chart();
        verify_bar_chart->refresh_chart();
        pattern_bar_chart->refresh_chart();
        daily_line_chart->refresh_chart();
        risk_bar_chart->refresh_chart();
        type_distribution_chart->refresh_chart();
    } catch (const std::exception& e) {
        kLog.error("更新图表失败: " + std::string(e.what()), true);
    }
}
