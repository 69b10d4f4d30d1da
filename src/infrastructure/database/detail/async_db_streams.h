#pragma once

// The engine's streams: the template bodies behind fetch_many(_as) and
// fetch_all(_as). Included by async_db.h.

#include "src/infrastructure/database/async_db.h"

#include <algorithm>
#include <deque>

template <class Reader>
async_core::AsyncGenerator<std::vector<ReaderResult<Reader>>> AsyncDB::fetch_many_as(std::string sql,
                                                                                     DbParams parameters,
                                                                                     FetchOptions options,
                                                                                     Reader reader) {
    return _stream(std::move(sql), std::move(parameters), options, std::move(reader), nullptr, StreamUse::Consumer);
}

template <class Reader>
async_core::Task<std::vector<ReaderResult<Reader>>> AsyncDB::fetch_all_as(std::string sql, DbParams parameters,
                                                                          FetchOptions options, Reader reader) {
    return _collect(std::move(sql), std::move(parameters), options, std::move(reader), nullptr);
}

template <class Reader>
async_core::AsyncGenerator<std::vector<ReaderResult<Reader>>> AsyncDB::_stream(std::string sql, DbParams parameters,
                                                                               FetchOptions options, Reader reader,
                                                                               TransactionRef tx, StreamUse use) {
    using T = ReaderResult<Reader>;
    if (options.batch_size <= 0) throw std::invalid_argument("batch_size must be greater than 0");
    // Closes the cursor and frees the lock whichever way the stream ends (end,
    // error, cancel, or the consumer dropping it).
    std::optional<db_detail::StreamLease> opened;
    std::optional<async_core::JobFuture<void>> prepared;
    try {
        opened.emplace(co_await _open_stream(sql, std::move(parameters), options.max_rows, tx, use, &prepared));
    } catch (const std::exception& e) {
        _note_failure(e, false);
        throw;
    }
    db_detail::StreamLease& lease = *opened;
    auto shared_reader = std::make_shared<Reader>(std::move(reader));
    const int batch_size = options.batch_size;
    // Outside a transaction the next batches are read while the consumer works
    // on this one: the statement reads one snapshot, so the timing changes
    // nothing it returns. Inside one, a batch is read when asked for (the body
    // may change rows in between).
    const size_t read_ahead = static_cast<size_t>(std::max(1, options.read_ahead));
    std::deque<async_core::JobFuture<db_detail::Batch<T>>> ahead;
    std::vector<T> spent;
    if (!tx) {
        // The first batch queued behind the preparation at once: one round
        // trip to the connection's thread. The ones after it are queued once
        // it shows there are more rows, so a short read costs no more jobs.
        const int first = options.first_batch > 0 ? std::min(options.first_batch, batch_size) : batch_size;
        ahead.push_back(async_core::submit(lease.connection().executor(),
                                           db_detail::batch_job<T>(lease.state(), shared_reader, first, {})));
    }
    while (true) {
        db_detail::Batch<T> batch;
        try {
            if (prepared) {
                auto preparation = std::move(*prepared);
                prepared.reset();
                co_await std::move(preparation);
            }
            if (!ahead.empty()) {
                batch = co_await std::move(ahead.front());
                ahead.pop_front();
            } else {
                if (tx) tx->check_open();
                auto job = db_detail::batch_job<T>(lease.state(), shared_reader, batch_size, std::move(spent));
                if (tx) {
                    auto guarded = [job = std::move(job), db = lease.connection().db(),
                                    ended = tx->ended_by_sqlite]() mutable {
                        return db_detail::inside_transaction(*db, *ended, job);
                    };
                    batch = co_await async_core::run_on(lease.connection().executor(), std::move(guarded));
                } else {
                    batch = co_await async_core::run_on(lease.connection().executor(), std::move(job));
                }
            }
        } catch (const std::exception& e) {
            _note_failure(e, false);
            throw;
        }
        const bool over_limit = batch.over_limit;
        const bool done = batch.ended || batch.rows.empty();
        // A job queued behind the end of the rows finds the cursor closed and reads nothing.
        while (!tx && !done && !over_limit && ahead.size() < read_ahead) {
            auto job = db_detail::batch_job<T>(lease.state(), shared_reader, batch_size, std::move(spent));
            spent = {};
            ahead.push_back(async_core::submit(lease.connection().executor(), std::move(job)));
        }
        if (!batch.rows.empty()) co_yield batch.rows;
        if (over_limit) throw std::runtime_error(_row_limit_message(*options.max_rows, sql));
        if (done) co_return;
        spent = std::move(batch.rows);  // what the consumer left of it goes back with the next request
    }
}

template <class Reader>
async_core::Task<std::vector<ReaderResult<Reader>>> AsyncDB::_collect(std::string sql, DbParams parameters,
                                                                      FetchOptions options, Reader reader,
                                                                      TransactionRef tx) {
    std::vector<ReaderResult<Reader>> out;
    try {
        auto stream = _stream(sql, std::move(parameters), options, std::move(reader), tx, StreamUse::Collect);
        auto it = co_await stream.begin();
        while (it != stream.end()) {
            auto& batch = *it;
            if (out.empty())
                out = std::move(batch);
            else
                out.insert(out.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
            co_await ++it;
        }
    } catch (const std::exception& e) {
        _log_fetch_all_failure(sql, e);
        throw;
    }
    co_return out;
}
