#pragma once

// The whole widget kit, for pages and for forms that declare kit widgets.

#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/fluent/cards.h"
#include "src/presentation/ui/fluent/combo_box.h"
#include "src/presentation/ui/fluent/fluent_icon.h"
#include "src/presentation/ui/fluent/fluent_style.h"
#include "src/presentation/ui/fluent/fluent_theme.h"
#include "src/presentation/ui/fluent/fluent_window.h"
#include "src/presentation/ui/fluent/flyout.h"
#include "src/presentation/ui/fluent/info_bar.h"
#include "src/presentation/ui/fluent/labels.h"
#include "src/presentation/ui/fluent/message_box.h"
#include "src/presentation/ui/fluent/progress_bar.h"
#include "src/presentation/ui/fluent/scroll_areas.h"
#include "src/presentation/ui/fluent/table_widget.h"
#include "src/presentation/ui/fluent/text_inputs.h"
#include "src/presentation/ui/fluent/toggles.h"
