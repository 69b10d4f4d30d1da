#pragma once

// What the history verification page's tests and benchmark reach inside the
// page: its form, the game and star maps, the last run's results and paging,
// the handlers they call directly, the tasks they wait for and the save
// dialog they replace. Built for one
// use: `in(*page).ui->verifyBtn`.

#include "src/presentation/ui/views/history_verify_widget/history_verify_widget.h"

struct HistoryVerifyWidgetTestAccess {
    explicit HistoryVerifyWidgetTestAccess(HistoryVerifyWidget& p)
        : page(p),
          ui(p.ui.get()),
          game_code_map(p.game_code_map),
          star_index_map(p.star_index_map),
          current_results(p.current_results),
          current_results_file(p.current_results_file),
          current_results_index_(p.current_results_index_),
          current_total_count(p.current_total_count),
          current_page(p.current_page),
          page_size(p.page_size),
          total_pages(p.total_pages),
          _is_verifying(p._is_verifying) {}

    void _on_star_changed(int index) { page._on_star_changed(index); }
    void _on_verify_progress(int current, int total) { page._on_verify_progress(current, total); }
    void _update_table() { page._update_table(); }
    std::vector<VerifyResult> _get_current_page_results() { return page._get_current_page_results(); }
    // The running (or last) verification, list loading and export; invalid before the first.
    async_core::TaskHandle verify_task() const { return page.verify_task_; }
    async_core::TaskHandle load_task() const { return page.load_task_; }
    async_core::TaskHandle export_task() const { return page.export_task_; }
    // Where the export asks for its file; replaced by the tests that export.
    static auto& ask_save_path() { return HistoryVerifyWidget::ask_save_path; }

    HistoryVerifyWidget& page;
    Ui::HistoryVerificationWidget* ui;
    std::map<QString, QString>& game_code_map;
    std::map<int, int>& star_index_map;
    std::vector<VerifyResult>& current_results;
    QString& current_results_file;
    std::shared_ptr<const VerifyResultsIndex>& current_results_index_;
    int& current_total_count;
    int& current_page;
    int& page_size;
    int& total_pages;
    bool& _is_verifying;
};

inline HistoryVerifyWidgetTestAccess in(HistoryVerifyWidget& page) { return HistoryVerifyWidgetTestAccess(page); }
