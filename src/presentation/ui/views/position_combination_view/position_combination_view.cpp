// Construction, the place boxes with the name preview, the pattern boxes
// that follow the number of places, clearing and saving.

#include "src/presentation/ui/views/position_combination_view/position_combination_view.h"

#include <QFontMetrics>
#include <QLabel>

#include "src/application/position/position_service.h"
#include "src/infrastructure/di/container.h"
#include "src/presentation/ui/fluent/info_bar.h"
#include "src/presentation/ui/views/page_bar.h"
#include "src/presentation/ui/views/position_combination_view/position_combination_view_log.h"
#include "ui_position_combination_widget.h"

using position_combination_view::kLog;

namespace {
// The kit's default second is gone before a name such as 万千百十个 is read.
constexpr int kBarMs = 3000;
// Shared by the preview and its width measurement, so a changed text is measured as well.
const QString kNoSelection = QStringLiteral("请选择位置");
// Indexed in step with pattern_boxes(): entry i names star level i + 2, so entry 0 belongs to the
// two-star box.
const QStringList kPatternTexts = {QStringLiteral("二星形态"), QStringLiteral("三星形态"), QStringLiteral("四星形态"),
                                   QStringLiteral("五星形态")};
}  // namespace

// The order matters: entry i belongs to box i of place_boxes(), and names and index lists are
// built by walking this array. Ticking 十 and then 万 therefore still gives 万十 with the indices 0
// and 3.
const std::array<PositionCombinationView::Place, 5> PositionCombinationView::POSITION_MAP = {{
    {"wan", QStringLiteral("万"), 0},
    {"qian", QStringLiteral("千"), 1},
    {"bai", QStringLiteral("百"), 2},
    {"shi", QStringLiteral("十"), 3},
    {"ge", QStringLiteral("个"), 4},
}};

// setupUi has to come first, since the steps after it use the widgets it creates. The service is
// fetched in the initializer list because _load_positions reads its custom positions.
PositionCombinationView::PositionCombinationView(DIContainer& container_)
    : QWidget(nullptr),
      container(container_),
      position_service(container_.get<PositionService>("position_service")),
      ui(std::make_unique<Ui_PositionCombinationWidget>()),
      tasks_(kLog) {
    setObjectName(QStringLiteral("PositionCombinationView"));
    ui->setupUi(this);
    // With an Ignored horizontal policy the layout disregards the label's own size hint, so a
    // changing name cannot push the panel wider. The minimum width from _fit_name_preview then
    // reserves the room.
    ui->namePreviewValue->setSizePolicy(QSizePolicy::Ignored, ui->namePreviewValue->sizePolicy().verticalPolicy());
    _fit_name_preview();
    _connect_signals();
    _load_positions();
    kLog.info("自定义位置组合视图初始化");
}

// Defined here because the header only forward-declares the Ui class, and unique_ptr needs the
// complete type to delete it.
PositionCombinationView::~PositionCombinationView() = default;

void PositionCombinationView::_fit_name_preview() {
    // The preview's width is that of its longest text, whatever it shows: the
    // panel keeps its width while places are ticked. The theme's padding and
    // border around the text count too, as the label measures itself.
    QLabel* preview = ui->namePreviewValue;
    // Applies pending styling before measuring; otherwise the size hint could lack the theme's
    // font and padding.
    preview->ensurePolished();
    QString longest;
    for (const Place& place : POSITION_MAP) longest += place.name;
    const QString shown = preview->text();
    // Measuring starts from zero on each call, so the minimum width can also shrink after a change
    // of theme.
    int width = 0;
    for (const QString& text : {longest, kNoSelection}) {
        preview->setText(text);
        width = std::max(width, preview->sizeHint().width());
    }
    // The probe texts went through the live label, so the text it showed before is put back.
    preview->setText(shown);
    preview->setMinimumWidth(width);
}

void PositionCombinationView::showEvent(QShowEvent* event) {
    // The theme is applied once the page sits in its window.
    _fit_name_preview();
    QWidget::showEvent(event);
}

// Must keep the order of POSITION_MAP, because _get_selected_positions pairs the two by index.
std::array<CheckBox*, 5> PositionCombinationView::place_boxes() const {
    return {ui->positionWanCheckBox, ui->positionQianCheckBox, ui->positionBaiCheckBox, ui->positionShiCheckBox,
            ui->positionGeCheckBox};
}

std::array<CheckBox*, 4> PositionCombinationView::pattern_boxes() const {
    return {ui->twoStarPatternCheckBox, ui->threeStarPatternCheckBox, ui->fourStarPatternCheckBox,
            ui->fiveStarPatternCheckBox};
}

// Adding is a coroutine that awaits the service, so its click goes through tasks_; saving and
// clearing finish at once and are connected directly.
void PositionCombinationView::_connect_signals() {
    for (CheckBox* box : place_boxes())
        connect(box, &QCheckBox::stateChanged, this, [this](int) { _on_position_changed(); });
    connect(ui->addBtn, &QPushButton::clicked, this,
            [this] { tasks_.start([this] { return _on_add_clicked(); }, QStringLiteral("position_add")); });
    connect(ui->saveBtn, &QPushButton::clicked, this, &PositionCombinationView::_on_save_clicked);
    connect(ui->CleanButton, &QPushButton::clicked, this, &PositionCombinationView::_on_clean_clicked);
}

QStringList PositionCombinationView::_get_selected_positions() const {
    QStringList keys;
    const auto boxes = place_boxes();
    for (size_t i = 0; i < POSITION_MAP.size(); ++i)
        if (boxes[i]->isChecked()) keys << QString::fromLatin1(POSITION_MAP[i].key);
    return keys;
}

QStringList PositionCombinationView::_get_selected_patterns() const {
    QStringList patterns;
    const auto boxes = pattern_boxes();
    for (size_t i = 0; i < boxes.size(); ++i)
        if (boxes[i]->isChecked()) patterns << kPatternTexts[static_cast<qsizetype>(i)];
    return patterns;
}

// Recomputes name and star level from the boxes' present state, so the order of clicks does not
// matter. With 万, 百 and 个 ticked the preview reads 万百个 and star level 3 selects the three-star
// box.
void PositionCombinationView::_on_position_changed() {
    const QStringList keys = _get_selected_positions();
    if (keys.isEmpty()) {
        ui->namePreviewValue->setText(kNoSelection);
        _update_pattern_checkboxes(0);
        return;
    }
    QString name;
    for (const Place& place : POSITION_MAP)
        if (keys.contains(QString::fromLatin1(place.key))) name += place.name;
    ui->namePreviewValue->setText(name);
    _update_pattern_checkboxes(static_cast<int>(keys.size()));
}

// Resets all four boxes before enabling the matching one, so no earlier level stays ticked: going
// from two places to three moves the tick from boxes[0] to boxes[1]. The matching box stays
// enabled and the user may untick it, in which case _get_selected_patterns returns an empty list.
void PositionCombinationView::_update_pattern_checkboxes(int star_count) {
    const auto boxes = pattern_boxes();
    for (CheckBox* box : boxes) box->setEnabled(false);
    for (CheckBox* box : boxes) box->setChecked(false);
    // Star levels 2 to 5 each have a box; one place or none has none.
    if (star_count >= 2 && star_count <= 5) {
        CheckBox* box = boxes[static_cast<size_t>(star_count - 2)];
        box->setEnabled(true);
        box->setChecked(true);
    }
}

// Unticking a ticked box already triggers _on_position_changed, which steps the preview down place
// by place. The two calls after the loop settle the empty state even when no box was ticked and no
// signal fired.
void PositionCombinationView::_clear_selection() {
    for (CheckBox* box : place_boxes()) box->setChecked(false);
    ui->namePreviewValue->setText(kNoSelection);
    _update_pattern_checkboxes(0);
}

void PositionCombinationView::_on_clean_clicked() { _clear_selection(); }

void PositionCombinationView::notify_(InfoBar::Kind kind, const QString& title, const QString& text) {
    show_bar(this, kind, title, text, kBarMs);
}

void PositionCombinationView::_on_save_clicked() {
    // Every add and delete is stored at once: this only confirms.
    notify_(InfoBar::Kind::Success, QStringLiteral("成功"), QStringLiteral("配置已保存"));
    kLog.info("保存位置配置");
}
