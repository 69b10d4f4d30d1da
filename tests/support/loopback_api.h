#pragma once

// The draw-data API client a test puts a draw hub on: the real client talking
// to the loopback server, its pauses between attempts passing at once (a test
// waits for no retry, only for the attempts themselves).

#include "src/infrastructure/api/api_adapter.h"
#include "tests/support/fake_http_server.h"

#include <memory>

namespace test {

struct LoopbackApi {
    double timeout_seconds = 10;
    int attempts = 1;
    qint64 max_response_bytes = APIAdapter::kDefaultMaxResponseBytes;
};

// The client of `server` (listening already).
std::shared_ptr<APIAdapter> loopback_api(const fake_http::FakeHttpServer& server, LoopbackApi options = {});

}  // namespace test
