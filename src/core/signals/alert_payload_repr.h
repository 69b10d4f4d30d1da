#pragma once

// The alert payload as Python writes the mapping, for log lines.

#include "src/core/signals/signal_types.h"
#include "src/core/utils/py_compat.h"

#include <string>

std::string py_repr(const OmissionAlertPayload& p, PyQuote quote);
