#pragma once

// The composition root: builds every long-lived service of the program in a
// fixed order into the container, and shuts the ones holding threads, timers,
// sessions or connections down in order at the end of the run. It is the one
// place that knows every layer, so it lives with the entry point.

#include "src/infrastructure/async_core/coro.h"
#include "src/infrastructure/di/container.h"

namespace composition_root {

// 初始化所有组件: loads config/config.yaml first when the container has none.
async_core::Task<> initialize(DIContainer& container);
// 关闭容器，释放资源
async_core::Task<> shutdown(DIContainer& container);

}  // namespace composition_root
