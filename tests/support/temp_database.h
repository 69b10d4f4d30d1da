#pragma once

// A database engine on a real file in a temporary folder, connected and with
// the application schema unless asked otherwise; closed when it goes.

#include "src/infrastructure/database/async_db.h"

#include <QTemporaryDir>

#include <memory>

namespace test {

class TempDatabase {
public:
    struct Options {
        bool connect = true;
        bool init_tables = true;
        QString file_name = QStringLiteral("test.db");
    };

    TempDatabase();
    explicit TempDatabase(Options options);
    ~TempDatabase();
    TempDatabase(const TempDatabase&) = delete;
    TempDatabase& operator=(const TempDatabase&) = delete;

    AsyncDB& db() { return *db_; }
    QString folder() const { return dir_.path(); }
    QString file() const { return path_; }

    // Runs a statement and returns the first column of its first row as an integer.
    std::int64_t scalar(const std::string& sql);

private:
    QTemporaryDir dir_;
    QString path_;
    std::unique_ptr<AsyncDB> db_;
};

}  // namespace test
