#pragma once

// What the draw data page's tests and benchmark reach inside the page: its
// widgets, the shown game and page, the service it reads, the pager handlers
// they call directly and the page's task and count-read counters. Built for
// one use: `in(*page).data_table`.

#include "src/presentation/ui/views/game_data_view/game_data_view.h"

struct GameDataViewTestAccess {
    explicit GameDataViewTestAccess(GameDataView& p)
        : page(p),
          game_data_service(p.game_data_service),
          current_game_code(p.current_game_code),
          _page_size(p._page_size),
          _current_page(p._current_page),
          game_combo(p.game_combo),
          refresh_btn(p.refresh_btn),
          sync_btn(p.sync_btn),
          total_label(p.total_label),
          latest_label(p.latest_label),
          progress_bar(p.progress_bar),
          data_table(p.data_table),
          home_btn(p.home_btn),
          total_label_bottom(p.total_label_bottom),
          page_size_combo(p.page_size_combo),
          prev_btn(p.prev_btn),
          next_btn(p.next_btn),
          page_info_label(p.page_info_label) {}

    void _load_games() { page._load_games(); }
    void _on_prev_page() { page._on_prev_page(); }
    void _on_next_page() { page._on_next_page(); }
    void _on_page_size_changed(const QString& size_str) { page._on_page_size_changed(size_str); }
    int page_count() const { return page.page_count_(); }
    // Tasks of the page that have not ended (tests wait for 0).
    int running_tasks() const { return page.tasks_.running(); }
    // Counts read by the loads so far (page turns read none).
    int count_reads() const { return page.count_reads_; }

    GameDataView& page;
    std::shared_ptr<GameDataService>& game_data_service;
    std::optional<QString>& current_game_code;
    int& _page_size;
    int& _current_page;
    ComboBox* game_combo;
    PushButton* refresh_btn;
    PushButton* sync_btn;
    CaptionLabel* total_label;
    CaptionLabel* latest_label;
    ProgressBar* progress_bar;
    TableWidget* data_table;
    PushButton* home_btn;
    CaptionLabel* total_label_bottom;
    ComboBox* page_size_combo;
    PushButton* prev_btn;
    PushButton* next_btn;
    CaptionLabel* page_info_label;
};

inline GameDataViewTestAccess in(GameDataView& page) { return GameDataViewTestAccess(page); }
