#pragma once

// 视图组件: the pages of the full window, each from its own folder. The main
// window takes every page from its own header; this one gathers them.

#include "src/presentation/ui/views/dashboard_view/dashboard_view.h"
#include "src/presentation/ui/views/notice_view/notice_view.h"
#include "src/presentation/ui/views/pattern_view/pattern_view.h"
