/*
 * Gives tests direct reach into one OmissionMonitorService without widening the service's own
 * interface. Each accessor wraps a reference to a live service: the state group hands out
 * references to its fields, the step group forwards calls to its methods, and the static group
 * forwards to rules that need no instance. Nothing is copied or cached here, so a test can set a
 * field, run one step and read the result from the same object. The test_access overloads build
 * the wrapper from a reference, a raw pointer or a shared pointer.
 */
#pragma once

// For tests and benchmarks only: the service's internals under their own
// names, so that a test can drive one step or look at the state it left.
//
//   test_access(service)._pending_updates().size()
//   co_await test_access(service)._process_lottery_incremental_update(game, {});
//   OmissionMonitorServiceTestAccess::_build_condition_statistics_update(condition)

#include "src/application/omission_monitor/omission_monitor_service.h"

#include <memory>
#include <utility>

struct OmissionMonitorServiceTestAccess {
    using S = OmissionMonitorService;
    // Borrowed, never owned: the service must outlive the accessor. Copies of the accessor refer
    // to the same service, and the reference member means an accessor cannot be assigned to point
    // at another one.
    S& s;

    // ---- state ----

    auto& _pending_updates() { return s._pending_updates; }
    // The & in the return type matters: plain auto would return a copy, and a test writing to it
    // would leave the service unchanged. A write through these references runs none of the
    // service's own steps.
    auto& _conditions() { return s._conditions; }
    auto& thresholds() { return s.thresholds; }
    auto& _background_tasks() { return s._background_tasks; }
    auto& _shutting_down() { return s._shutting_down; }
    auto& _is_initialized() { return s._is_initialized; }
    auto& _cooldown_seconds() { return s._cooldown_seconds; }
    auto& _max_omission_range_key() { return s._max_omission_range_key; }
    auto& _flush_scheduled() { return s._flush_scheduled; }
    auto& _flush_handle() { return s._flush_handle; }
    auto& _flush_delay_seconds() { return s._flush_delay_seconds; }
    auto& shutdown_grace_ms_() { return s.shutdown_grace_ms_; }
    auto& _alert_last_draw() { return s._alert_last_draw; }
    auto& _alert_cooldown() { return s._alert_cooldown; }
    auto& max_catch_up_draws_() { return s.max_catch_up_draws_; }
    auto& alert_records_() { return s.alert_records_; }
    auto& alert_records_running_() { return s.alert_records_running_; }
    auto& alert_records_retry_ms_() { return s.alert_records_retry_ms_; }
    auto& unwritten_spare_folder_() { return s.unwritten_spare_folder_; }
    auto& _incremental_update_lock() { return s._incremental_update_lock; }
    // The const lets a test use this member but not replace it through the accessor. It is still a
    // reference, so it shows the service's current member and takes no copy.
    const auto& condition_repository() { return s.condition_repository; }
    const auto& lottery_hub() { return s.lottery_hub; }
    const auto& pattern_hub() { return s.pattern_hub; }
    const auto& stats_repository() { return s.stats_repository; }

    // ---- steps ----

    async_core::Task<> _process_lottery_incremental_update(QString game_code, QList<LotteryData> data_list = {}) {
        // The parameters are spelled out because a braced {} argument cannot be deduced by a
        // forwarding template. This wrapper is not a coroutine itself; it moves its arguments on
        // and returns the service's task for the caller to await.
        return s._process_lottery_incremental_update(std::move(game_code), std::move(data_list));
    }
    async_core::Task<int> _batch_initialize_preset_conditions(QString game_code, PresetBatchOptions options = {}) {
        return s._batch_initialize_preset_conditions(std::move(game_code), std::move(options));
    }
    template <class... A>
    decltype(auto) _calculate_conditions_stats_streaming(A&&... a) {
        // The pack passes on exactly the arguments given, so the service's own default arguments
        // still apply, and decltype(auto) keeps its exact return type, references included. A
        // temporary argument lives only until the end of the calling expression, so a returned
        // task that still refers to it has to be awaited within that same expression.
        return s._calculate_conditions_stats_streaming(std::forward<A>(a)...);
    }
    template <class... A>
    decltype(auto) _calculate_custom_history_max_omission(A&&... a) {
        return s._calculate_custom_history_max_omission(std::forward<A>(a)...);
    }
    async_core::Task<int> _calculate_history_max_omission(QString game_code, QString position,
                                                          QStringList verify_numbers) {
        return s._calculate_history_max_omission(std::move(game_code), std::move(position), std::move(verify_numbers));
    }
    int _calculate_max_consecutive_miss(const std::vector<LotteryData>& draws, const QString& position,
                                        const std::function<bool(const QString&)>& is_hit_callback) {
        // Runs to completion before returning, so a lambda converted to a temporary std::function
        // at the call stays alive for the whole calculation.
        return s._calculate_max_consecutive_miss(draws, position, is_hit_callback);
    }
    template <class... A>
    decltype(auto) _create_background_task(A&&... a) {
        return s._create_background_task(std::forward<A>(a)...);
    }
    template <class... A>
    decltype(auto) _emit_omission_alert(A&&... a) {
        return s._emit_omission_alert(std::forward<A>(a)...);
    }
    template <class... A>
    decltype(auto) _fill_missing_draw_numbers(A&&... a) {
        return s._fill_missing_draw_numbers(std::forward<A>(a)...);
    }
    template <class... A>
    decltype(auto) _iter_lottery_rows_for_calculation(A&&... a) {
        return s._iter_lottery_rows_for_calculation(std::forward<A>(a)...);
    }
    void _on_pattern_updated(const QString& game_code, const QString& position, const PositionPatternStats& patterns,
                             bool whole_history = true) {
        // The default for whole_history is set by this wrapper: leaving the argument out passes
        // true explicitly, whatever default the service method declares.
        s._on_pattern_updated(game_code, position, patterns, whole_history);
    }
    template <class... A>
    decltype(auto) _send_alert(A&&... a) {
        return s._send_alert(std::forward<A>(a)...);
    }
    // If the service returns a reference, decltype(auto) passes it through; plain auto would copy
    // the object.
    decltype(auto) _get_position_configs_for_conditions() { return s._get_position_configs_for_conditions(); }
    void _schedule_flush() { s._schedule_flush(); }
    void _start_scheduled_flush() { s._start_scheduled_flush(); }

    // ---- rules without a service ----

    template <class... A>
    static decltype(auto) _build_condition_statistics_update(A&&... a) {
        // The qualified call needs a static member; making the rule non-static would stop this
        // from compiling. Argument types are checked only where a test uses the wrapper, so a
        // changed parameter list shows up as an error at that call.
        return S::_build_condition_statistics_update(std::forward<A>(a)...);
    }
    template <class... A>
    static decltype(auto) _hydrate_incremental_average_from_stats(A&&... a) {
        return S::_hydrate_incremental_average_from_stats(std::forward<A>(a)...);
    }
    template <class... A>
    static decltype(auto) _apply_condition_stats(A&&... a) {
        return S::_apply_condition_stats(std::forward<A>(a)...);
    }
    template <class... A>
    static decltype(auto) _should_record_max_omission_hit(A&&... a) {
        return S::_should_record_max_omission_hit(std::forward<A>(a)...);
    }
    template <class... A>
    static decltype(auto) _extract_position_numbers(A&&... a) {
        return S::_extract_position_numbers(std::forward<A>(a)...);
    }
    template <class... A>
    static decltype(auto) _get_omission_range_start_time(A&&... a) {
        return S::_get_omission_range_start_time(std::forward<A>(a)...);
    }
};

inline OmissionMonitorServiceTestAccess test_access(OmissionMonitorService& service) { return {service}; }
// The pointer is dereferenced at once, so it must not be null.
inline OmissionMonitorServiceTestAccess test_access(OmissionMonitorService* service) { return {*service}; }
// Takes no share in ownership: the caller has to keep its own shared pointer, non-null, for as
// long as the accessor is used.
inline OmissionMonitorServiceTestAccess test_access(const std::shared_ptr<OmissionMonitorService>& service) {
    return {*service};
}
