/*
 * Adds two fields to a report taken by value and returns it; values already under those keys are
 * overwritten.
 */
#include "report/report_completion.hpp"

namespace bq {

nlohmann::ordered_json complete_report(nlohmann::ordered_json report,
                                       const std::string& computer_id,
                                       const std::string& graphical_user) {
  if (report.is_object()) {
    report["migasfree_cid"] = computer_id;
    report["usuario_grafico"] = graphical_user;
  }
  return report;
}

}  // namespace bq
