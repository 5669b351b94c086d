#pragma once

#include <nlohmann/json.hpp>

namespace tarnivell::contracts {

// Every record of contracts/records.hpp with its fields as their tables declare
// them, {"records":[{"name":"SourceInfo","fields":[...]},...]} (see json/kinds.hpp
// for each field's form). tarnivell-ipc --list-records prints it; the page's tests
// compare its types with it.
nlohmann::ordered_json list_records();

}  // namespace tarnivell::contracts
