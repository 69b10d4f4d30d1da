#pragma once

// Shared set-up of the API client tests: a local server, a log capture and an
// adapter whose pauses between attempts are recorded instead of slept.

#include "src/infrastructure/api/api_adapter.h"
#include "src/infrastructure/async_core/sync.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace api_test {

using namespace std::chrono_literals;
using Pauses = std::vector<std::chrono::milliseconds>;

inline async_core::Task<> record_pause(std::shared_ptr<Pauses> pauses, std::chrono::milliseconds d) {
    pauses->push_back(d);
    co_await async_core::yield_now();
}

class ApiFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listen()); }

    // Pauses keep their real lengths (1 s, 2 s ...) but take no time.
    APIAdapterTiming recording_timing() {
        APIAdapterTiming timing;
        timing.sleep = [p = pauses](std::chrono::milliseconds d) { return record_pause(p, d); };
        return timing;
    }

    std::unique_ptr<APIAdapter> make_adapter(int max_retries = 3, double timeout = 10, QString base = {}) {
        return std::make_unique<APIAdapter>(base.isNull() ? server.base_url() : base, timeout, max_retries,
                                            recording_timing());
    }

    // Every record text (message and attached error) captured so far.
    std::vector<std::string> all_log_text() const {
        std::vector<std::string> out;
        for (const LogRecord& r : logs.records()) {
            out.push_back(r.message);
            if (!r.trace.empty()) out.push_back(r.trace);
        }
        return out;
    }

    int warnings(const std::string& fragment) const { return logs.count(fragment, LogLevel::WARNING); }
    int errors(const std::string& fragment) const { return logs.count(fragment, LogLevel::ERROR); }

    fake_http::FakeHttpServer server;
    test::LogCapture logs;
    std::shared_ptr<Pauses> pauses = std::make_shared<Pauses>();
};

inline QJsonObject draw_item(const QString& bet_no, const QString& numbers, const QString& open_time) {
    return QJsonObject{{"betNo", bet_no}, {"openNumber", numbers}, {"openTime", open_time}};
}

inline fake_http::Response success_answer(const QJsonArray& data) {
    return fake_http::Response::json(QJsonObject{{"info", "success"}, {"data", data}});
}

}  // namespace api_test
