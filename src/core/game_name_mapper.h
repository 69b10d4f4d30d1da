#pragma once

// Game code <-> Chinese display name, from the games section of
// config/config.yaml beside the executable (else in the working directory),
// or a built-in list of eleven games when that file is missing or unreadable.

#include "src/core/utils/ordered_map.h"

#include <QString>

#include <optional>

class GameNameMapper {
public:
    // The single object; the first call loads the maps.
    static GameNameMapper& instance();

    // The display name, or the code itself when it has none.
    QString get_name(const QString& game_code) const;
    // The code of a display name (compared exactly), or nothing.
    std::optional<QString> get_code(const QString& game_name) const;
    OrderedMap<QString, QString> get_all_names() const { return name_map_; }
    OrderedMap<QString, QString> get_all_codes() const { return code_map_; }
    void reload();

private:
    GameNameMapper();
    void _load_mappings();
    void _load_default_mappings();

    OrderedMap<QString, QString> name_map_;
    OrderedMap<QString, QString> code_map_;
};

inline GameNameMapper& game_name_mapper() { return GameNameMapper::instance(); }
