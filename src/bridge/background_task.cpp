/*
 * Carries out link openings and file operations and turns each outcome into a reply script with
 * the ids of the call. The alternative held by the task picks the handler, whose value or error
 * text goes into a resolving or rejecting script. An exception on the way is caught in the
 * outermost function and becomes a rejection too. The save dialog's answer is handled apart from
 * this, since it changes the file scope.
 */
#include "bridge/background_task.hpp"

#include <nlohmann/json.hpp>

#include "bridge/file_operations.hpp"
#include "bridge/link_opening.hpp"

namespace bq {
namespace {

using Json = nlohmann::ordered_json;

// Joins several lambdas into one visitor. The using declaration puts their call operators into one
// overload set, so std::visit picks by alternative, and an alternative that no lambda accepts does
// not compile.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// clang 14 (the fuzzer's compiler) does not deduce aggregate arguments.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// A file operation's outcome as a reply: the value on success, the error
// text on failure.
template <class T, class ToJson>
std::string reply_for(const std::variant<T, FileError>& outcome, ReplyIds reply, ToJson to_json) {
  if (const auto* error = std::get_if<FileError>(&outcome)) {
    return reject_script(reply, error->error);
  }
  return resolve_script(reply, to_json(std::get<T>(outcome)));
}

std::string carry_out(const BackgroundTask& task, std::string_view search_path) {
  const ReplyIds reply = task.reply;
  return std::visit(
      Overloaded{
          [&](const OpenLinkTask& open) {
            OpenOutcome outcome = run_openers(open.url, open.openers, search_path);
            if (outcome.opened) return resolve_script(reply, nullptr);
            return reject_script(reply, "failed to open " + open.url + ": " + outcome.detail);
          },
          [&](const ReadFileTask& read) {
            // Text is sent as a JSON string, bytes as an array of numbers: the bytes 72 and 105
            // arrive as [72,105].
            if (read.as_text) {
              return reply_for(read_file_text(read.path), reply,
                               [](const std::string& text) { return Json(text); });
            }
            return reply_for(read_file_bytes(read.path), reply,
                             [](const std::vector<std::uint8_t>& bytes) { return Json(bytes); });
          },
          [&](const WriteFileTask& write) {
            return reply_for(write_file(write.path, write.bytes), reply,
                             [](std::monostate) { return Json(); });
          },
          [&](const CreateDirectoryTask& create) {
            return reply_for(create_directory(create.path, create.recursive), reply,
                             [](std::monostate) { return Json(); });
          },
      },
      task.work);
}

}  // namespace

std::string run_background_task(const BackgroundTask& task, std::string_view search_path) {
  // A failure (an exception included) is the call's rejection, never the
  // end of the program.
  try {
    return carry_out(task, search_path);
  } catch (const std::exception& e) {
    return reject_script(task.reply,
                         "the request could not be carried out: " + std::string(e.what()));
  } catch (...) {
    return reject_script(task.reply, "the request could not be carried out: unknown failure");
  }
}

std::string save_dialog_reply_script(ReplyIds reply,
                                     const std::optional<std::filesystem::path>& chosen,
                                     FileScope& scope) {
  if (!chosen) return resolve_script(reply, nullptr);
  // Admitted before the reply exists, so a file call that the page makes on receiving the path
  // already finds it in the scope.
  scope.admit(*chosen);
  return resolve_script(reply, chosen->string());
}

}  // namespace bq
