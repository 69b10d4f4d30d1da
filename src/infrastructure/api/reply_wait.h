#pragma once

// Waiting for a network reply with a time limit of our own.

#include "src/infrastructure/async_core/coro.h"

#include <chrono>

class QNetworkReply;

// Waits until the reply finishes or `limit` runs out (negative: no limit);
// true when it finished. Both wake-ups hang on a timer owned by the waiting
// frame, so neither can reach the wait once it is over. (QCoro's timed wait
// delivers the finish through a queued call that can still arrive after the
// time-out has resumed and ended the wait: a jump into a freed frame.)
async_core::Task<bool> wait_for_reply(QNetworkReply* reply, std::chrono::milliseconds limit);
