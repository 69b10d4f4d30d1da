/*
 * Opens an AsyncDB on a file in the temporary folder and drives its asynchronous calls to their
 * end with run, so construction, destruction and scalar all block.
 */
#include "tests/support/temp_database.h"

#include "tests/support/test_support.h"

namespace test {

TempDatabase::TempDatabase() : TempDatabase(Options{}) {}

TempDatabase::TempDatabase(Options options) : path_(dir_.filePath(options.file_name)) {
    db_ = std::make_unique<AsyncDB>(path_);
    if (options.connect) run(db_->connect());
    if (options.init_tables) run(db_->init_tables());
}

TempDatabase::~TempDatabase() {
    // Skips an engine that a test has closed itself or that holds no connection.
    if (db_ && !db_->is_closed() && (db_->has_read_connection() || db_->has_write_connection())) run(db_->close());
}

std::int64_t TempDatabase::scalar(const std::string& sql) {
    std::optional<Row> row = run(db_->fetch_one(sql));
    if (!row || row->empty()) throw std::runtime_error("no value for: " + sql);
    return row->value(0).to_int();
}

}  // namespace test
