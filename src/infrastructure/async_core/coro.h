#pragma once

// The coroutine types every service returns.
//
//   async_core::Task<T>            starts at once (up to its first suspension), like
//                                  QCoro::Task; co_await it for its result or error.
//                                  Dropped before its end, it runs on by itself.
//   async_core::AsyncGenerator<T>  a stream: starts at the consumer's first
//                                  `co_await gen.begin()`, then `co_await ++it`;
//                                  dropping it closes it where it stands.
//
// Every frame of these types works for one task: the current task when the
// frame is created (a frame created outside any task is a task of its own).
// The frame makes that task current again whenever it resumes, whatever it
// awaited (our awaitables, QCoro's signals, replies, futures and timers,
// QCoro::Task, other tasks and streams), so a cancel always reaches the wait
// the task is in. Both types can be awaited from QCoro coroutines too.

// moc cannot parse the coroutine machinery (nor the standard concepts it
// pulls in); the widgets it reads only need the names.
#ifndef Q_MOC_RUN
#include "src/infrastructure/async_core/detail/generator_impl.h"
#include "src/infrastructure/async_core/detail/task_impl.h"
#endif

namespace async_core {

#ifndef Q_MOC_RUN
template <class T = void>
using Task = detail::BasicTask<T>;

template <class T>
using AsyncGenerator = detail::BasicGenerator<T>;
#endif

}  // namespace async_core
