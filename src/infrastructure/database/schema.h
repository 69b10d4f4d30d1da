#pragma once

// The application database's format: thirteen tables and twenty indexes, created by
// thirty-three idempotent statements in this order (and, for a database made
// before draw_gaps had its `source` column, that column added).

#include <span>
#include <string_view>

std::span<const std::string_view> schema_statements();
