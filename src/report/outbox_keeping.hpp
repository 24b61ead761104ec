#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "report/http_post.hpp"
#include "report/send_report.hpp"

namespace bq {

// Whether a report whose send ended so should be kept for a later delivery:
// no answer at all (the network, the name server or the report server may
// be back later, an administrator may mend the URL), or an answer that says
// "try again": 408, 425, 429 and 500 to 599. Every other answer is final.
bool is_worth_keeping(const HttpOutcome& outcome);
bool is_worth_keeping(long status);
bool is_worth_keeping(const SendOutcome& outcome);

// Keeps the body of a send that failed so in the outbox of the data
// directory, and says so on standard error: one line naming the kept file
// and one for each report dropped to make room, or one line saying why
// nothing was kept (no data directory, or the keeping failed).
// The report keeps its idempotency key `key`.
void keep_unsent_report(const std::optional<std::filesystem::path>& data_directory,
                        std::string_view body, std::string_view key);

}  // namespace bq
