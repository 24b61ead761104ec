#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace bq {

// The report as it is sent: an object gets "migasfree_cid" and then
// "usuario_grafico" (a key already present keeps its place, a new one goes
// last); any other JSON value comes back unchanged.
nlohmann::ordered_json complete_report(nlohmann::ordered_json report,
                                       const std::string& computer_id,
                                       const std::string& graphical_user);

}  // namespace bq
