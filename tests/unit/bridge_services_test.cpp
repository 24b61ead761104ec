// The built-in services the bridge carries besides the application's
// commands: link opening, the save dialog, file access, events and the
// application's name and version; everything else is not enabled.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "app/app_context.hpp"
#include "bridge/background_task.hpp"
#include "bridge/bridge_settings.hpp"
#include "bridge/handle_message.hpp"
#include "bridge/services.hpp"
#include "support/temp_files.hpp"

namespace {

using Json = nlohmann::ordered_json;

// The two numbers differ so that a reply sent to the wrong one shows: a success must carry 11
// (`callback`) and a rejection 22 (`error`).
constexpr bq::ReplyIds kIds{11, 22};

// Built on the first call and shared by every test in the program. It is const, so tests vary the
// `BridgeSettings` made from it and never the context itself.
const bq::AppContext& context() {
  static const bq::AppContext context = bq::build_app_context(bq::embedded_assets(), "/x", "/y");
  return context;
}

// Asks `decide_service` what it would do with one request, without carrying it out. An empty
// `message_json` leaves the `message` key out altogether, which is how the `no_message` row is
// made. The default scope is an empty `FileScope`, so file tests have to pass their own.
bq::Decision decide(std::string_view module, std::string_view message_json,
                    const bq::FileScope& scope = {}, bool facilities_on = true) {
  bq::BridgeSettings settings = bq::make_bridge_settings(context(), "key");
  // One flag drives both switches, overriding whatever the context configured, so results here
  // don't depend on the application's own settings.
  settings.save_dialog = settings.file_access = facilities_on;
  Json args = Json::object();
  if (!message_json.empty()) args["message"] = Json::parse(message_json);
  return bq::decide_service(module, args, kIds, settings, scope);
}

// The rejection text, when the decision is one.
std::string rejection(const bq::Decision& decision) {
  const auto* script = std::get_if<bq::EvaluateScript>(&decision);
  if (!script) return "(not a script)";
  // A rejection is recognised by its wording, and the whole script is returned so that callers can
  // compare it with `reject_script`. Any other script gets a prefix that makes the comparison fail
  // readably. A new rejection text containing none of these three phrases fails the tests even
  // when the script is right, until its phrase is added here.
  for (const char* probe : {"not enabled", "not allowed", "invalid"}) {
    if (script->script.find(probe) != std::string::npos) return script->script;
  }
  return "(not a rejection) " + script->script;
}

// One refused request and the text the page gets back. `text` is a `std::string` while the other
// fields are plain pointers, because the `nul_in_link` row expects a NUL byte in the middle, where
// a C string would end.
struct RejectCase {
  const char* name;
  const char* module;
  const char* message;
  std::string text;
};

// Test names in CTest show the row's name, not its bytes.
void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class ServiceRejects : public testing::TestWithParam<RejectCase> {};

// Both tables below run through this body. Comparing the complete script checks the reply id and
// the quoting along with the wording.
TEST_P(ServiceRejects, WithPlainString) {
  const RejectCase& c = GetParam();
  EXPECT_EQ(rejection(decide(c.module, c.message)), bq::reject_script(kIds, c.text));
}

// Requests turned away before their arguments matter. The answer is put together from module and
// command, so `Shell` with `execute` gives "Shell.execute is not enabled". The last two rows name
// a module that does exist, but without a usable `cmd` there is no command to name, hence the
// different text. The lambda turns `name` into the test's suffix, so names must be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Off, ServiceRejects,
    testing::Values(
        RejectCase{"shell_execute", "Shell", R"({"cmd":"execute","program":"sh"})",
                   "Shell.execute is not enabled"},
        RejectCase{"open_file_dialog", "Dialog", R"({"cmd":"open"})", "Dialog.open is not enabled"},
        RejectCase{"message_dialog", "Dialog", R"({"cmd":"message"})",
                   "Dialog.message is not enabled"},
        RejectCase{"fs_remove", "Fs", R"({"cmd":"removeFile","path":"/"})",
                   "Fs.removeFile is not enabled"},
        RejectCase{"http", "Http", R"({"cmd":"fetch"})", "Http.fetch is not enabled"},
        RejectCase{"notification", "Notification", R"({"cmd":"notify"})",
                   "Notification.notify is not enabled"},
        RejectCase{"window_control", "Window", R"({"cmd":"close"})", "Window.close is not enabled"},
        RejectCase{"clipboard", "Clipboard", R"({"cmd":"readText"})",
                   "Clipboard.readText is not enabled"},
        RejectCase{"global_shortcut", "GlobalShortcut", R"({"cmd":"register"})",
                   "GlobalShortcut.register is not enabled"},
        RejectCase{"event_listen_is_page_side", "Event", R"({"cmd":"listen"})",
                   "Event.listen is not enabled"},
        RejectCase{"no_message", "App", "",
                   "invalid request for App: `message` must be an object with a string `cmd`"},
        RejectCase{"cmd_not_string", "App", R"({"cmd":1})",
                   "invalid request for App: `message` must be an object with a string `cmd`"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Limits, ServiceRejects,
    testing::Values(
        RejectCase{"mailto_one_letter", "Shell", R"({"cmd":"open","path":"mailto:a"})",
                   "link target not allowed: mailto:a"},
        RejectCase{"file_url", "Shell", R"({"cmd":"open","path":"file:///etc/passwd"})",
                   "link target not allowed: file:///etc/passwd"},
        RejectCase{"javascript_url", "Shell", R"j({"cmd":"open","path":"javascript:alert(1)"})j",
                   "link target not allowed: javascript:alert(1)"},
        RejectCase{"unknown_opener", "Shell",
                   R"({"cmd":"open","path":"https://example.org","with":"/bin/sh"})",
                   "opener /bin/sh is not allowed"},
        RejectCase{"open_without_path", "Shell", R"({"cmd":"open"})",
                   "invalid arguments for Shell.open: missing `path`"},
        RejectCase{"write_outside_scope", "Fs",
                   R"({"cmd":"writeFile","path":"/tmp/x","contents":[1]})",
                   "path not allowed by the file scope: /tmp/x"},
        RejectCase{"bad_filters", "Dialog", R"({"cmd":"save","filters":[{"name":"x"}]})",
                   "invalid arguments for Dialog.save: `filters` must be an array of { name, "
                   "extensions } objects"},
        RejectCase{"nul_in_title", "Dialog", R"({"cmd":"save","title":"a\u0000b"})",
                   "invalid arguments for Dialog.save: `title` must not contain NUL characters"},
        RejectCase{"nul_in_default_path", "Dialog", R"({"cmd":"save","defaultPath":"/h/x\u0000"})",
                   "invalid arguments for Dialog.save: `defaultPath` must not contain NUL "
                   "characters"},
        RejectCase{"nul_in_filter_name", "Dialog",
                   R"({"cmd":"save","filters":[{"name":"a\u0000","extensions":[]}]})",
                   "invalid arguments for Dialog.save: `name` must not contain NUL characters"},
        RejectCase{"nul_in_link", "Shell", R"({"cmd":"open","path":"https://a\u0000b"})",
                   std::string("link target not allowed: https://a\0b", 36)},
        RejectCase{"bad_event_name", "Event", R"({"cmd":"emit","event":"a b"})",
                   "invalid arguments for Event.emit: event names are made of letters, digits, "
                   "'-', '/', ':' and '_'"}),
    [](const auto& info) { return std::string(info.param.name); });

// With the switches off, a known command gets the same answer as an unknown one. The `Fs` request
// names a path outside the empty scope, yet the reply speaks of the command and not the path, so
// the switch takes precedence.
TEST(Services, FacilitiesSwitchedOffAreNotEnabled) {
  EXPECT_EQ(rejection(decide("Dialog", R"({"cmd":"save"})", {}, false)),
            bq::reject_script(kIds, "Dialog.save is not enabled"));
  EXPECT_EQ(rejection(decide("Fs", R"({"cmd":"readFile","path":"/"})", {}, false)),
            bq::reject_script(kIds, "Fs.readFile is not enabled"));
}

// Nothing is launched here: the decision only carries the url and the list of programs. The list
// is compared in order because that is the order of preference.
TEST(Services, OpenGoesToTheBackgroundWithTheOpenersInOrder) {
  auto decision = decide("Shell", R"({"cmd":"open","path":"https://example.org/a?b=c"})");
  ASSERT_TRUE(std::holds_alternative<bq::RunInBackground>(decision));
  const auto& task = std::get<bq::RunInBackground>(decision).task;
  EXPECT_EQ(task.reply.callback, 11u);
  const auto& open = std::get<bq::OpenLinkTask>(task.work);
  EXPECT_EQ(open.url, "https://example.org/a?b=c");
  std::vector<std::string> programs;
  for (const auto& opener : open.openers) programs.push_back(opener.program);
  EXPECT_EQ(programs,
            (std::vector<std::string>{"xdg-open", "gio", "gnome-open", "kde-open", "wslview"}));
  // `gio` needs the word `open` ahead of the url, so its entry carries a leading argument.
  EXPECT_EQ(open.openers[1].leading_args, std::vector<std::string>{"open"});
}

// `kde-open` is fourth in the default list. Naming it in `with` leaves a list of one, with no
// fallback to the others. The link also shows that `tel:` targets are accepted.
TEST(Services, OpenWithANamedOpenerTriesOnlyThatOne) {
  auto decision = decide("Shell", R"({"cmd":"open","path":"tel:123","with":"kde-open"})");
  ASSERT_TRUE(std::holds_alternative<bq::RunInBackground>(decision));
  const auto& open = std::get<bq::OpenLinkTask>(std::get<bq::RunInBackground>(decision).task.work);
  ASSERT_EQ(open.openers.size(), 1u);
  EXPECT_EQ(open.openers[0].program, "kde-open");
}

TEST(Services, SaveDialogRequestCarriesItsOptions) {
  auto decision = decide(
      "Dialog",
      R"({"cmd":"save","title":"Guardar","defaultPath":"/home/u/informe.json",)"
      R"("filters":[{"name":"JSON","extensions":["json"]},{"name":"Todo","extensions":[]}]})");
  ASSERT_TRUE(std::holds_alternative<bq::ShowSaveDialog>(decision));
  const auto& dialog = std::get<bq::ShowSaveDialog>(decision);
  EXPECT_EQ(dialog.request.title, "Guardar");
  EXPECT_EQ(dialog.request.default_path, "/home/u/informe.json");
  ASSERT_EQ(dialog.request.filters.size(), 2u);
  EXPECT_EQ(dialog.request.filters[0].name, "JSON");
  EXPECT_EQ(dialog.request.filters[0].extensions, std::vector<std::string>{"json"});
  EXPECT_EQ(dialog.reply.error, 22u);

  // A title that was not given stays unset, which is distinct from an empty one.
  auto bare = decide("Dialog", R"({"cmd":"save"})");
  ASSERT_TRUE(std::holds_alternative<bq::ShowSaveDialog>(bare));
  EXPECT_FALSE(std::get<bq::ShowSaveDialog>(bare).request.title);
}

// The page learns the name and version the program is built and packaged as.
TEST(Services, AppNameAndVersion) {
  // `std::get` throws when the decision is of another kind, so the test fails there without a
  // separate check.
  EXPECT_EQ(std::get<bq::EvaluateScript>(decide("App", R"({"cmd":"getAppName"})")).script,
            bq::resolve_script(kIds, BQ_PROJECT_NAME));
  EXPECT_EQ(std::get<bq::EvaluateScript>(decide("App", R"({"cmd":"getAppVersion"})")).script,
            bq::resolve_script(kIds, BQ_PROJECT_VERSION));
}

// Both steps travel in a single script, joined by a newline: the event comes first, so listeners
// have run by the time the caller's promise resolves with null.
TEST(Services, EmitDeliversToListenersThenAnswers) {
  auto decision = decide("Event", R"({"cmd":"emit","event":"saved","payload":{"n":1}})");
  EXPECT_EQ(std::get<bq::EvaluateScript>(decision).script,
            bq::event_script("saved", Json::parse(R"({"n":1})")) + "\n" +
                bq::resolve_script(kIds, nullptr));
}

// The request carries two commands, `submit_form` outside and `getAppName` inside `message`.
// Because `__hostModule` is present, the inner one is answered. This goes through `handle_message`
// with the full text, so the ids 11 and 22 are spelled out to match `kIds`.
TEST(Services, HostModuleRoutesBeforeTheCommandName) {
  bq::BridgeSettings settings = bq::make_bridge_settings(context(), "k");
  auto decision =
      bq::handle_message(R"({"cmd":"submit_form","callback":11,"error":22,"__hostModule":"App",)"
                         R"("message":{"cmd":"getAppName"},"data":{},"__HOST_INVOKE_KEY__":"k"})",
                         "app://localhost/", settings, {});
  // This literal has to equal `BQ_PROJECT_NAME`, which is what `getAppName` answers with, so
  // renaming the project means changing it here too.
  EXPECT_EQ(std::get<bq::EvaluateScript>(decision).script,
            bq::resolve_script(kIds, "bq-wuq-pc-check-form"));
}

// File access: the scope admits the four directories themselves and what the
// save dialog chose; the operations then run as background tasks.
class FileAccess : public testing::Test {
 protected:
  // Each test gets a fresh directory and scope, so a path admitted in one test is unknown to the
  // next. Desktop and download are left unset, which leaves only `home` and `home/Documents` to
  // fill the scope.
  void SetUp() override {
    home = dir.path() / "home";
    std::filesystem::create_directories(home / "Documents");
    scope = bq::build_file_scope(context().facilities.file_scope, {.desktop = std::nullopt,
                                                                   .document = home / "Documents",
                                                                   .download = std::nullopt,
                                                                   .home = home});
  }

  // Decides the request and, when it is a background task, runs it.
  std::string run(const Json& message) {
    auto decision = decide("Fs", message.dump(), scope);
    if (auto* task = std::get_if<bq::RunInBackground>(&decision)) {
      // The task runs on the calling thread, so its effect on disk can be checked as soon as `run`
      // returns.
      return bq::run_background_task(task->task, "");
    }
    return rejection(decision);
  }

  bq::test::TempDir dir;
  std::filesystem::path home;
  bq::FileScope scope;
};

// The same write is tried twice, and only the dialog's answer in between changes the outcome. The
// first attempt must also leave no file behind.
TEST_F(FileAccess, FileInHomeOnlyAfterTheSaveDialogChoseIt) {
  const std::string path = (home / "informe.txt").string();
  // nlohmann reads a braced list of pairs that each start with a string as an object, and `{104,
  // 105}` as an array. Those are the bytes of "hi".
  const Json write = {{"cmd", "writeFile"}, {"path", path}, {"contents", {104, 105}}};
  EXPECT_EQ(run(write), bq::reject_script(kIds, "path not allowed by the file scope: " + path));
  EXPECT_FALSE(std::filesystem::exists(path));

  // This call does two things: it builds the reply with the chosen path and adds that path to
  // `scope`, which the next `run` relies on.
  EXPECT_EQ(bq::save_dialog_reply_script(kIds, std::filesystem::path(path), scope),
            bq::resolve_script(kIds, path));
  EXPECT_EQ(run(write), bq::resolve_script(kIds, nullptr));
  EXPECT_EQ(bq::test::read_file(path), "hi");
  EXPECT_EQ(run({{"cmd", "readTextFile"}, {"path", path}}), bq::resolve_script(kIds, "hi"));
  // `readFile` answers with an array of byte values where `readTextFile` gives a string.
  EXPECT_EQ(run({{"cmd", "readFile"}, {"path", path}}),
            bq::resolve_script(kIds, Json::array({104, 105})));
  // Its neighbour stays out.
  const std::string other = (home / "otro.txt").string();
  EXPECT_EQ(run({{"cmd", "readFile"}, {"path", other}}),
            bq::reject_script(kIds, "path not allowed by the file scope: " + other));
}

// Cancelling is not an error for the page: the promise resolves with null.
TEST_F(FileAccess, CancelledDialogAdmitsNothing) {
  EXPECT_EQ(bq::save_dialog_reply_script(kIds, std::nullopt, scope),
            bq::resolve_script(kIds, nullptr));
}

TEST_F(FileAccess, TheDirectoriesThemselvesAreInScope) {
  // Reading a directory fails in the operation, not in the scope.
  std::string reply = run({{"cmd", "readFile"}, {"path", home.string()}});
  // The system's own error text ends the message, so only this fragment is searched for.
  EXPECT_NE(reply.find("cannot read " + home.string() + ": Is a directory"), std::string::npos)
      << reply;
  // `SetUp` has already made `Documents`, so this also shows that a recursive `createDir` succeeds
  // on an existing directory.
  EXPECT_EQ(
      run({{"cmd", "createDir"}, {"path", (home / "Documents").string()}, {"recursive", true}}),
      bq::resolve_script(kIds, nullptr));
}

// 256 is one past the largest byte, and that single element refuses the whole array although 1 is
// valid. A string is refused with the same text.
TEST_F(FileAccess, WrittenBytesMustBeBytes) {
  const std::string path = (home / "a.bin").string();
  // Admitted directly, without the dialog, so that the scope cannot be what refuses the writes.
  scope.admit(path);
  EXPECT_EQ(run({{"cmd", "writeFile"}, {"path", path}, {"contents", {1, 256}}}),
            bq::reject_script(kIds,
                              "invalid arguments for Fs.writeFile: `contents` must be an array of "
                              "byte values"));
  EXPECT_EQ(run({{"cmd", "writeFile"}, {"path", path}, {"contents", "text"}}),
            bq::reject_script(kIds,
                              "invalid arguments for Fs.writeFile: `contents` must be an array of "
                              "byte values"));
}

}  // namespace
