#pragma once

// What the golden split page's tests reach inside the page: its form, the
// preset button, the pool and the last split, the worker, the last save
// folder and the handlers they call directly. Built for one use:
// `in(page).current_groups`, or kept beside the page in a fixture.

#include "src/presentation/ui/views/golden_split_widget/golden_split_widget.h"
#include "src/presentation/ui/views/golden_split_widget/split_worker_thread.h"

struct GoldenSplitWidgetTestAccess {
    explicit GoldenSplitWidgetTestAccess(GoldenSplitWidget& p)
        : page(p),
          ui(p.ui.get()),
          three_star_preset_btn(p.three_star_preset_btn),
          current_numbers(p.current_numbers),
          current_groups(p.current_groups),
          current_split_type(p.current_split_type),
          worker_thread(p.worker_thread),
          last_saved_dir(p.last_saved_dir) {}

    void _display_results(const QString& split_type, const SplitGroups& groups) {
        page._display_results(split_type, groups);
    }
    void _display_batch_results(const BatchSplitResult& batch_results) { page._display_batch_results(batch_results); }
    // Also while its button is disabled (before the first save).
    void _on_open_save_dir_clicked() { page._on_open_save_dir_clicked(); }

    GoldenSplitWidget& page;
    Ui::GoldenSectionWidget* ui;
    QPushButton* three_star_preset_btn;
    std::vector<int>& current_numbers;
    SplitGroups& current_groups;
    QString& current_split_type;
    std::unique_ptr<SplitWorkerThread>& worker_thread;
    std::optional<QString>& last_saved_dir;
};

inline GoldenSplitWidgetTestAccess in(GoldenSplitWidget* page) { return GoldenSplitWidgetTestAccess(*page); }
