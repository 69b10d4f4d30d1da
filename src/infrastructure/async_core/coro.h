#pragma once

// The coroutine types every service returns. They are named in one place so
// that the task type can carry the identity of the running task across every
// await, whatever the awaited thing is.

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

namespace async_core {

template <class T = void>
using Task = QCoro::Task<T>;

template <class T>
using AsyncGenerator = QCoro::AsyncGenerator<T>;

}  // namespace async_core
