#pragma once

// 自定义位置组合视图: the user composes custom positions from any choice of the
// five digit places (named by their characters: 万个, 万千百十个), sees the
// name and the pattern box of the star level as the places are ticked, adds
// the combination to the position service, and lists the 13 built-in and the
// custom positions in one table, where custom ones can be deleted.

#include "src/infrastructure/async_core/coro.h"
#include "src/presentation/ui/views/page_bar.h"
#include "src/presentation/ui/views/page_tasks.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <memory>
#include <vector>

class CheckBox;
class DIContainer;
class PositionService;
class Ui_PositionCombinationWidget;

class PositionCombinationView : public QWidget {
    Q_OBJECT
public:
    explicit PositionCombinationView(DIContainer& container);
    ~PositionCombinationView() override;

    // One digit place: its key, the character naming it and its digit index.
    struct Place {
        const char* key;
        QString name;
        int index;
    };
    static const std::array<Place, 5> POSITION_MAP;  // 万 千 百 十 个, in place order

    DIContainer& container;
    std::shared_ptr<PositionService> position_service;
    std::unique_ptr<Ui_PositionCombinationWidget> ui;

    // ---- selection and pattern boxes ----
    void _on_position_changed();
    void _update_pattern_checkboxes(int star_count);
    QStringList _get_selected_positions() const;  // keys of the ticked places, in place order
    QStringList _get_selected_patterns() const;   // texts of the ticked pattern boxes, two-star first
    void _on_save_clicked();
    void _on_clean_clicked();
    void _clear_selection();

    // ---- the positions table, adding and deleting ----
    void _load_positions();
    void _setup_table_resize_mode();
    void _add_to_table(const QString& name, const std::vector<int>& indices, int star, const QStringList& patterns,
                       bool is_preset = false);
    void _remove_table_row_by_name(const QString& name);
    async_core::Task<> _on_add_clicked();
    async_core::Task<> _on_delete_clicked(QString name);
    // The row of a custom position, or -1.
    int _custom_row_of(const QString& name) const;

    int running_tasks() const { return tasks_.running(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _connect_signals();
    void _fit_name_preview();
    // A message bar of the page, at its top, up long enough to be read.
    void notify_(InfoBar::Kind kind, const QString& title, const QString& text);
    std::array<CheckBox*, 5> place_boxes() const;
    std::array<CheckBox*, 4> pattern_boxes() const;  // star levels 2 to 5

    PageTasks tasks_;
};
