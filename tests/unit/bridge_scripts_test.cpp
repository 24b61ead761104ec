// The bridge's user scripts. Their syntax is checked with node, and their
// behaviour is run in node against a small stand-in for the page's window:
// the message format, the callbacks, the hidden key and the link handling.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "bridge/json_text.hpp"
#include "bridge/scripts.hpp"
#include "support/child_run.hpp"
#include "support/temp_files.hpp"

namespace {

constexpr std::string_view kKey = "Hw7%p.q0R:k[4]z+A=B?";

TEST(BridgeScripts, ValuesAreInsertedAsJsonLiterals) {
  const std::string handler = bq::script_message_handler_name("main");
  EXPECT_EQ(handler, bq::script_message_handler_name("main"));
  EXPECT_NE(handler, bq::script_message_handler_name("other"));
  EXPECT_EQ(handler.find_first_not_of("0123456789"), std::string::npos);

  const auto scripts = bq::bridge_user_scripts(handler, kKey);
  EXPECT_NE(scripts[0].find("messageHandlers[\"" + handler + "\"]"), std::string::npos);
  for (const std::string& script : scripts) {
    EXPECT_EQ(script.find("__BQ_HANDLER_NAME__"), std::string::npos);
    EXPECT_EQ(script.find("__BQ_INVOKE_KEY__"), std::string::npos);
  }
  // The key appears once, in the bridge script's last line.
  const std::string literal = bq::js_string_literal(kKey);
  EXPECT_EQ(scripts[0].find(kKey), std::string::npos);
  EXPECT_EQ(scripts[1].find(kKey), std::string::npos);
  const auto at = scripts[2].find(literal);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(scripts[2].find(kKey, at + literal.size()), std::string::npos);
  EXPECT_EQ(scripts[2].substr(at), literal + ");\n");
}

TEST(BridgeScripts, KeyWithQuotesCannotBreakOut) {
  const auto scripts = bq::bridge_user_scripts("1\"); alert(1); (\"", "k\"); alert(2); (\"");
  EXPECT_NE(scripts[0].find(R"(messageHandlers["1\"); alert(1); (\""])"), std::string::npos);
  EXPECT_NE(scripts[2].find(R"(})("k\"); alert(2); (\"");)"), std::string::npos);
}

class BridgeScriptsInNode : public testing::Test {
 protected:
  void SetUp() override {
    node = bq::test::find_node();
    if (!node) GTEST_SKIP() << "node is not installed";
  }
  std::optional<std::string> node;
  bq::test::TempDir dir;
};

TEST_F(BridgeScriptsInNode, SyntaxIsValid) {
  const auto scripts = bq::bridge_user_scripts(bq::script_message_handler_name("main"), kKey);
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    const auto file = dir.path() / ("script" + std::to_string(i) + ".js");
    bq::test::write_file(file, scripts[i]);
    bq::test::ChildResult result =
        bq::test::run_child({*node, "--check", file.string()}, {}, bq::test::ErrorStream::merged);
    EXPECT_TRUE(result.exited_with(0)) << "script " << i << ":\n" << result.out;
  }
}

// A stand-in for the page: window is the global object; the message handler
// records what is posted; document records its listeners. The case's body
// runs as an async function after the three scripts, with these helpers.
constexpr std::string_view kPrelude = R"js(
"use strict";
const vm = require("vm");
const fs = require("fs");
globalThis.window = globalThis;
// Node 18 has no global Web Crypto in a script; the page's window always has one.
Object.defineProperty(window, "crypto", { value: require("crypto").webcrypto, configurable: true });
const posted = [];
let bodyClick = null;
let baseElement = null;
const documentListeners = [];
window.webkit = { messageHandlers: { [HANDLER]: { postMessage(text) { posted.push(text); } } } };
window.location = { href: "app://localhost/index.html" };
globalThis.document = {
  readyState: READY_STATE,
  body: { addEventListener(type, listener) { if (type === "click") bodyClick = listener; } },
  querySelector(selector) { return selector === "head base" ? baseElement : null; },
  addEventListener(type, listener, capture) { documentListeners.push({ type, listener, capture }); },
};
function last() { return JSON.parse(posted[posted.length - 1]); }
function assert(condition, what) { if (!condition) throw new Error("failed: " + what); }
function eq(actual, expected, what) {
  const a = JSON.stringify(actual), e = JSON.stringify(expected);
  if (a !== e) throw new Error((what || "values") + ": " + a + " !== " + e);
}
function callbackNames() { return Object.getOwnPropertyNames(window).filter((n) => /^_\d+$/.test(n)); }
function link(href, target) {
  return { localName: "a", href, target: target || "", parentElement: null };
}
function click(target) {
  const event = { target, defaultPrevented: false, preventDefault() { this.defaultPrevented = true; } };
  bodyClick(event);
  return event;
}
for (const file of process.argv.slice(2)) {
  vm.runInThisContext(fs.readFileSync(file, "utf8"), { filename: file });
}
)js";

struct ScriptCase {
  const char* name;
  const char* ready_state;
  const char* body;
};

// Test names in CTest show the row's name, not its bytes.
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class BridgeBehaviour : public testing::TestWithParam<ScriptCase> {};

TEST_P(BridgeBehaviour, InNode) {
  const auto node = bq::test::find_node();
  if (!node) GTEST_SKIP() << "node is not installed";
  bq::test::TempDir dir;
  const std::string handler = bq::script_message_handler_name("main");
  const auto scripts = bq::bridge_user_scripts(handler, kKey);
  std::vector<std::string> argv = {*node, (dir.path() / "case.js").string()};
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    argv.push_back((dir.path() / ("script" + std::to_string(i) + ".js")).string());
    bq::test::write_file(argv.back(), scripts[i]);
  }
  std::string program = "const HANDLER = " + bq::js_string_literal(handler) + ";\n" +
                        "const KEY = " + bq::js_string_literal(kKey) + ";\n" +
                        "const READY_STATE = \"" + GetParam().ready_state + "\";\n" +
                        std::string(kPrelude) + "(async () => {\n" + GetParam().body +
                        "\n})().then(() => console.log('PASS'), (e) => { console.log(e && e.stack "
                        "|| String(e)); process.exitCode = 1; });\n";
  bq::test::write_file(argv[1], program);
  bq::test::ChildResult result = bq::test::run_child(argv, {}, bq::test::ErrorStream::merged);
  EXPECT_TRUE(result.exited_with(0)) << result.out;
  EXPECT_EQ(result.out, "PASS\n");
}

INSTANTIATE_TEST_SUITE_P(
    Invoke, BridgeBehaviour,
    testing::Values(ScriptCase{"page_load_announced_last", "complete", R"js(
          eq(posted.length, 1, "messages");
          const m = last();
          eq(Object.keys(m), ["cmd", "callback", "error", "url", "__HOST_INVOKE_KEY__"]);
          eq(m.cmd, "__initialized");
          eq(m.url, "app://localhost/index.html");
          eq(m.__HOST_INVOKE_KEY__, KEY);
          // It stays pending.
          assert(typeof window["_" + m.callback] === "function", "pending callback");
        )js"},
                    ScriptCase{"key_order_and_argument_replacing_control_key", "complete", R"js(
          __HOST__.invoke("foo", { b: 1, a: { y: 2, x: 3 }, cmd: "bar" });
          const m = last();
          eq(Object.keys(m), ["cmd", "callback", "error", "b", "a", "__HOST_INVOKE_KEY__"]);
          eq(m.cmd, "bar");
          eq(Object.keys(m.a), ["y", "x"]);
        )js"},
                    ScriptCase{"args_omitted_or_undefined_data", "complete", R"js(
          __HOST__.invoke("submit_form");
          eq(Object.keys(last()), ["cmd", "callback", "error", "__HOST_INVOKE_KEY__"]);
          __HOST__.invoke("submit_form", { data: undefined });
          eq(Object.keys(last()), ["cmd", "callback", "error", "__HOST_INVOKE_KEY__"]);
          __HOST__.invoke("submit_form", { data: null });
          eq(last().data, null);
        )js"},
                    ScriptCase{"non_string_command_is_posted_as_is", "complete", R"js(
          __HOST__.invoke(5, {});
          eq(last().cmd, 5);
        )js"},
                    ScriptCase{"maps_become_objects_anywhere", "complete", R"js(
          __HOST__.invoke("submit_form", {
            data: { list: [new Map([["x", new Map([["y", 1]])], [2, "z"]])] },
            top: new Map([["__proto__", 1]]),
          });
          const m = last();
          eq(m.data, { list: [{ x: { y: 1 }, 2: "z" }] });
          assert(Object.prototype.hasOwnProperty.call(m.top, "__proto__"), "own __proto__ key");
        )js"},
                    ScriptCase{"proto_argument_stays_an_ordinary_key", "complete", R"js(
          __HOST__.invoke("foo", JSON.parse('{"__proto__": {"polluted": true}}'));
          const m = last();
          eq(Object.keys(m), ["cmd", "callback", "error", "__proto__", "__HOST_INVOKE_KEY__"]);
          assert(({}).polluted === undefined, "no prototype pollution");
        )js"},
                    ScriptCase{"callbacks_hidden_and_one_shot", "complete", R"js(
          const before = callbackNames().length;
          const p = __HOST__.invoke("foo");
          const m = last();
          for (const id of [m.callback, m.error]) {
            assert(Number.isInteger(id) && id >= 0 && id < 2 ** 32, "u32 id " + id);
            const d = Object.getOwnPropertyDescriptor(window, "_" + id);
            assert(d && !d.enumerable && !d.writable && d.configurable, "descriptor of _" + id);
            assert(!Object.keys(window).includes("_" + id), "not enumerable");
          }
          assert(m.callback !== m.error, "two ids");
          window["_" + m.callback]({ ok: [1] });
          eq(await p, { ok: [1] }, "fulfilled value");
          assert(!("_" + m.callback in window) && !("_" + m.error in window), "both removed");
          eq(callbackNames().length, before, "no callbacks left");
        )js"},
                    ScriptCase{"rejection_is_the_plain_string", "complete", R"js(
          const p = __HOST__.invoke("foo");
          const m = last();
          window["_" + m.error]("command foo not found");
          try {
            await p;
            throw new Error("fulfilled");
          } catch (e) {
            eq(e, "command foo not found");
            eq(typeof e, "string");
            eq(e.message, undefined);
          }
          assert(!("_" + m.callback in window), "success callback removed too");
        )js"},
                    ScriptCase{"unserialisable_arguments_reject_and_post_nothing", "complete", R"js(
          const before = posted.length, callbacks = callbackNames().length;
          const cyclic = {};
          cyclic.self = cyclic;
          for (const args of [{ data: cyclic }, { data: 10n }, null]) {
            try {
              await __HOST__.invoke("submit_form", args);
              throw new Error("fulfilled");
            } catch (e) {
              assert(e instanceof TypeError, "TypeError, got " + e);
            }
          }
          eq(posted.length, before, "nothing posted");
          eq(callbackNames().length, callbacks, "callbacks cleaned up");
        )js"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Plumbing, BridgeBehaviour,
    testing::Values(ScriptCase{"key_in_no_property_and_no_function_source", "complete", R"js(
          __HOST__.invoke("foo", { x: 1 });
          const functions = [window.ipc.postMessage, window.__BQ_POST__, window.__BQ_SEND__,
                             window.__BQ_EVENT__, __HOST__.invoke];
          for (const space of ["shell", "dialog", "fs", "event", "app"]) {
            functions.push(...Object.values(__HOST__[space]));
          }
          for (const f of functions) {
            assert(!Function.prototype.toString.call(f).includes(KEY), "source of " + f.name);
          }
          for (const name of Object.getOwnPropertyNames(window)) {
            assert(window[name] !== KEY, "window." + name);
          }
          assert(!JSON.stringify(__HOST__).includes(KEY), "__HOST__");
        )js"},
                    ScriptCase{"channel_and_sender_cannot_be_replaced", "complete", R"js(
          for (const name of ["ipc", "__BQ_POST__", "__BQ_SEND__", "__BQ_EVENT__"]) {
            const d = Object.getOwnPropertyDescriptor(window, name);
            assert(d && !d.writable && !d.configurable, name + " read-only");
            assert(Object.isFrozen(window[name]), name + " frozen");
          }
          const host = Object.getOwnPropertyDescriptor(window, "__HOST__");
          assert(host.writable && host.enumerable, "__HOST__ is an ordinary property");
        )js"},
                    ScriptCase{"facility_requests_follow_the_documented_format", "complete", R"js(
          const request = (call) => { call(); const m = last(); return [m.__hostModule, m.message]; };
          eq(request(() => __HOST__.shell.open("https://example.org")),
             ["Shell", { cmd: "open", path: "https://example.org" }]);
          eq(request(() => __HOST__.dialog.save({ title: "T", filters: [{ name: "J", extensions: ["json"] }] })),
             ["Dialog", { cmd: "save", title: "T", filters: [{ name: "J", extensions: ["json"] }] }]);
          eq(request(() => __HOST__.fs.writeFile("/p", "hé")),
             ["Fs", { cmd: "writeFile", path: "/p", contents: [104, 195, 169] }]);
          eq(request(() => __HOST__.fs.writeFile("/p", new Uint8Array([0, 255]))),
             ["Fs", { cmd: "writeFile", path: "/p", contents: [0, 255] }]);
          eq(request(() => __HOST__.fs.readTextFile("/p")), ["Fs", { cmd: "readTextFile", path: "/p" }]);
          eq(request(() => __HOST__.fs.createDir("/d", { recursive: true })),
             ["Fs", { cmd: "createDir", path: "/d", recursive: true }]);
          eq(request(() => __HOST__.event.emit("saved", { n: 1 })),
             ["Event", { cmd: "emit", event: "saved", payload: { n: 1 } }]);
          eq(request(() => __HOST__.app.getVersion()), ["App", { cmd: "getAppVersion" }]);
          // Bytes come back as a Uint8Array.
          const p = __HOST__.fs.readBinaryFile("/p");
          window["_" + last().callback]([1, 2]);
          const bytes = await p;
          assert(bytes instanceof Uint8Array && bytes.length === 2, "Uint8Array");
        )js"},
                    ScriptCase{"events_reach_listeners", "complete", R"js(
          const got = [];
          const unlisten = await __HOST__.event.listen("saved", (e) => got.push(e));
          await __HOST__.event.once("saved", (e) => got.push("once"));
          window.__BQ_EVENT__("saved", { n: 1 });
          window.__BQ_EVENT__("other", 0);
          window.__BQ_EVENT__("saved", 2);
          unlisten();
          window.__BQ_EVENT__("saved", 3);
          eq(got, [{ event: "saved", payload: { n: 1 } }, "once", { event: "saved", payload: 2 }]);
        )js"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Links, BridgeBehaviour,
    testing::Values(ScriptCase{"blank_target_link_goes_to_the_opener", "complete", R"js(
          const before = posted.length;
          const inner = { localName: "span", parentElement: link("https://example.org/x", "_blank") };
          const event = click(inner);
          assert(event.defaultPrevented, "default prevented");
          eq(posted.length, before + 1);
          const m = last();
          eq(m.__hostModule, "Shell");
          eq(m.message, { cmd: "open", path: "https://example.org/x" });
          eq(m.__HOST_INVOKE_KEY__, KEY);
          for (const href of ["http://example.org/", "mailto:ab", "tel:1"]) {
            assert(click(link(href, "_blank")).defaultPrevented, href);
          }
        )js"},
                    ScriptCase{"other_links_are_left_alone", "complete", R"js(
          const before = posted.length;
          for (const [href, target] of [["https://example.org/", ""], ["https://example.org/", "_self"],
                                        ["javascript:alert(1)", "_blank"], ["file:///etc/passwd", "_blank"],
                                        ["ftp://example.org/", "_blank"], [{ baseVal: "x" }, "_blank"]]) {
            assert(!click(link(href, target)).defaultPrevented, String(href) + " " + target);
          }
          assert(!click({ localName: "div", parentElement: null }).defaultPrevented, "no link");
          eq(posted.length, before, "nothing posted");
        )js"},
                    ScriptCase{"base_target_blank_applies_without_own_target", "complete", R"js(
          baseElement = { target: "_blank" };
          assert(click(link("https://example.org/", "")).defaultPrevented, "base _blank");
          assert(!click(link("https://example.org/", "_self")).defaultPrevented, "own target wins");
        )js"},
                    ScriptCase{"click_listener_waits_for_dom_content_loaded", "loading", R"js(
          assert(bodyClick === null, "no listener yet");
          const ready = documentListeners.filter((l) => l.type === "DOMContentLoaded");
          eq(ready.length, 1);
          assert(ready[0].capture === true, "capture phase");
          ready[0].listener();
          assert(typeof bodyClick === "function", "listener added");
        )js"},
                    ScriptCase{"interactive_document_gets_the_listener_at_once", "interactive",
                               R"js(
          assert(typeof bodyClick === "function", "listener added");
        )js"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
