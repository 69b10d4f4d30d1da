#pragma once

// 黄金分割 page: the user types or pastes a pool of three-digit numbers,
// splits it in one N中M split type or in all of them on a worker thread,
// sees the groups as cards, copies them, tests a drawn number against the
// last single split and saves a batch split as text files.
//
// The page's methods are spread over files by concern: this class's spine
// and the split flow (golden_split_widget.cpp), the pool input row
// (golden_split_input.cpp), the result cards and copying
// (golden_split_results.cpp), the winning check (golden_split_winning.cpp)
// and the batch files (golden_split_files.cpp).

#include "src/application/golden_split/golden_split_service.h"
#include "src/presentation/ui/views/page_bar.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AsyncCoordinator;
class CardWidget;
class DIContainer;
class QCloseEvent;
class QEvent;
class QLabel;
class QPushButton;
class QTimer;
class SplitWorkerThread;
class StatsRepository;
struct SplitOutcome;

namespace Ui {
class GoldenSectionWidget;
}

class GoldenSplitWidget : public QWidget {
    Q_OBJECT
public:
    // Takes the usage statistics from the container (when registered); the
    // split service is the page's own.
    explicit GoldenSplitWidget(DIContainer& container, QWidget* parent = nullptr);
    ~GoldenSplitWidget() override;

    // True while a large text is being parsed (the page shows it; tests wait for its end).
    bool parsing() const { return parses_running_ > 0; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend struct GoldenSplitWidgetTestAccess;

    // ---- construction (golden_split_widget.cpp)
    void _init_ui();
    void _connect_signals();

    // ---- the pool input row (golden_split_input.cpp). A short pool is parsed
    // on every change, a large one once the typing has paused (parse_timer_),
    // off the GUI thread. A large paste is parsed before it reaches the input,
    // which then holds the pool it gave: megabytes laid out in the editor
    // would stall the window.
    void _add_three_star_preset_button();
    void _configure_input_action_row();
    void _fit_action_button_width(QPushButton* button, int minimum_width);
    void _fit_count_label_width(const QString& text);
    void on_text_edited_();
    void _on_input_changed();
    void _on_paste_clicked();
    void _on_three_star_preset_clicked();
    void _on_clear_clicked();
    void _update_count_label();
    // Parses `text` on the thread pool and hands the result to `done` on the
    // GUI thread, unless the page went meanwhile.
    void parse_in_background_(QString text, std::function<void(ParsedNumbers)> done);
    // The parse of the input's text of generation `generation` arrived.
    void apply_parse_(const ParsedNumbers& parsed, std::uint64_t generation);
    // A paste (button, keyboard or menu) of `text` as the input's whole new content.
    void paste_text_(const QString& text);
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The input's text with `inserted` put in place of its selection, as a paste would.
    QString text_with_paste_(const QString& inserted) const;
    void show_parsing_();

    // ---- the split (golden_split_widget.cpp)
    void _on_split_clicked();
    void _set_split_button_state(bool enabled, const QString& text);
    void _on_split_finished(const SplitOutcome& result);
    void _on_split_error(const QString& error_msg);
    // Waits for the worker's end (it has reported, or is about to).
    void wait_for_worker_();
    // Counts one split in the usage statistics, in the background.
    void record_split_(const QString& split_type, int number_count, int group_count);

    // ---- results and copying (golden_split_results.cpp)
    void _on_copy_all_clicked();
    void _update_result_stats(int group_count = 0, long long total_bets = 0);
    void _clear_results();
    void _display_results(const QString& split_type, const SplitGroups& groups);
    void _display_batch_results(const BatchSplitResult& batch_results);
    // A batch written to files: the list holds one line naming the folder.
    void display_saved_batch_(const QString& folder, const BatchSplitResult& batch_results);
    CardWidget* _create_result_card(int index, const std::vector<int>& group, const QString& split_type);
    QLabel* _create_split_type_label(const QString& split_type, int count);
    QLabel* _create_more_label(int count);
    void _copy_group(const QString& text);
    // The group's numbers as three-digit texts joined by `separator`.
    static QString group_text_(const std::vector<int>& group, const QString& separator = QStringLiteral(" "));

    // ---- the winning check (golden_split_winning.cpp)
    void _on_verify_clicked();
    void _show_winning_marks(const std::vector<int>& winning_indices);
    void _clear_winning_marks();
    // Every card of the result list with its 1-based number.
    std::vector<std::pair<CardWidget*, int>> result_cards_() const;

    // ---- batch files (golden_split_files.cpp)
    std::optional<QString> _save_batch_results_to_files(const BatchSplitResult& batch_results);
    void _on_open_save_dir_clicked();

    std::unique_ptr<Ui::GoldenSectionWidget> ui;
    const std::shared_ptr<GoldenSplitService> service;

    std::vector<int> current_numbers;                  // the parsed pool, ascending, each number once
    SplitGroups current_groups;                        // the groups of the last single split
    QString current_split_type;                        // its split type
    std::unique_ptr<SplitWorkerThread> worker_thread;  // the split started last
    std::optional<QString> last_saved_dir;             // run folder of the last successful batch save
    bool saved_batch_shown_ = false;                   // the list names where a saved batch went
    QPushButton* three_star_preset_btn = nullptr;
    QTimer* parse_timer_ = nullptr;

    // Every change of the input gets a new generation; the pool and its error
    // belong to the parsed one. A split asked for before the parse of the
    // current text arrived starts when it does.
    std::uint64_t text_generation_ = 0;
    std::uint64_t parsed_generation_ = 0;
    QString parse_error_;
    bool split_when_parsed_ = false;
    int parses_running_ = 0;

    std::shared_ptr<StatsRepository> stats_repository_;
    std::shared_ptr<AsyncCoordinator> coordinator_;
};
