/*
 * Builds the real API client on the loopback server's base URL, with a sleep that ignores the
 * requested pause and only awaits yield_now, so retries cost no waiting time.
 */
#include "tests/support/loopback_api.h"

#include "src/infrastructure/async_core/sync.h"

#include "src/infrastructure/async_core/coro.h"

namespace test {

std::shared_ptr<APIAdapter> loopback_api(const fake_http::FakeHttpServer& server, LoopbackApi options) {
    APIAdapterTiming timing;
    timing.sleep = [](std::chrono::milliseconds) -> async_core::Task<> { co_await async_core::yield_now(); };
    return std::make_shared<APIAdapter>(server.base_url(), options.timeout_seconds, options.attempts, timing,
                                        options.max_response_bytes);
}

}  // namespace test
