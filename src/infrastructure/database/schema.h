#pragma once

// The application database's format: twelve tables and twenty indexes, created by
// thirty-two idempotent statements in this order.

#include <span>
#include <string_view>

std::span<const std::string_view> schema_statements();
