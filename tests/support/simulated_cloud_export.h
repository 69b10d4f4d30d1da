#pragma once

// The cloud export service over a draw simulator's games: each game's whole
// simulated history, oldest first, as the export service writes it.

#include "tests/support/cloud_export_server.h"
#include "tests/support/draw_game_simulator.h"

#include <QJsonArray>

namespace fake_http {

// Serves every game of `simulator` (which must outlive `cloud`).
inline void serve_simulated_history(CloudExportServer& cloud, const DrawGameSimulator& simulator) {
    for (const QString& game : simulator.options().games) {
        CloudExportServer::Source source;
        source.total = [&simulator, game] { return simulator.history_count(game); };
        source.slice = [&simulator, game](qint64 offset, qint64 limit) {
            QJsonArray records;
            for (const SimulatedDraw& d : simulator.history(game, offset, limit))
                records.append(CloudExportServer::record(game, d.period, d.numbers, d.cloud_open_time_text()));
            return records;
        };
        cloud.set_source(game, std::move(source));
    }
}

}  // namespace fake_http
