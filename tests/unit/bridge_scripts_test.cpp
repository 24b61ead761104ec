// The bridge's user scripts. Their syntax is checked with node, and their
// behaviour is run in node against a small stand-in for the page's window:
// the message format, the callbacks, the hidden key and the link handling.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <span>
#include <string>

#include "bridge/scripts.hpp"
#include "common/json_text.hpp"
#include "support/child_run.hpp"
#include "support/temp_files.hpp"

namespace {

// Holds no quote, backslash or control character, so a JSON string literal shows it unchanged and
// a plain find() can locate it in the scripts. A key with such characters would make those
// searches miss it.
constexpr std::string_view kKey = "Hw7%p.q0R:k[4]z+A=B?";

// Has the shape of a generated name, an h and 32 lowercase hex digits, so it too can be searched
// for as it stands.
constexpr std::string_view kHandler = "h0123456789abcdef0123456789abcdef";

// A random source that always gives 0x1F.
bool fill_with_1f(std::span<std::uint8_t> buffer) {
  // Makes the generated name predictable: a byte of 0x1F prints as the two digits 1f, so 16 bytes
  // give the 32 digits after the h.
  std::fill(buffer.begin(), buffer.end(), std::uint8_t{0x1F});
  return true;
}

TEST(BridgeScripts, HandlerNameIsRandomHexAndFailsWithTheRandomSource) {
  const auto a = bq::generate_handler_name(), b = bq::generate_handler_name();
  // ASSERT rather than EXPECT, because both optionals are dereferenced below and an empty one must
  // end the test here.
  ASSERT_TRUE(a && b);
  // A constant name would pass the checks of length and digits, so two names from the default
  // source are compared as well.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->size(), 33u);
  // The search starts at index 1, since the leading h is not a hex digit itself; npos means that
  // the other 32 characters are.
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef", 1), std::string::npos);
  // An optional equals a string only when it holds that value, so an empty result fails here as
  // well.
  EXPECT_EQ(bq::generate_handler_name(fill_with_1f), "h1f1f1f1f1f1f1f1f1f1f1f1f1f1f1f1f");
  // A source that reports failure must give an empty optional, not a name made from a buffer that
  // was left unfilled and could therefore be guessed.
  EXPECT_FALSE(bq::generate_handler_name([](std::span<std::uint8_t>) { return false; }));
}

TEST(BridgeScripts, SecretsAreOnlyInTheRelayAsJsonLiterals) {
  const auto scripts = bq::bridge_user_scripts(kHandler, kKey, "es");
  // The page's scripts run among the page's own code, so neither value may appear in their text.
  // The placeholder names are searched for as well, because a placeholder that was not replaced
  // would slip past the two searches for the real values.
  for (const std::string& script : scripts.page) {
    EXPECT_EQ(script.find(kKey), std::string::npos);
    EXPECT_EQ(script.find(kHandler), std::string::npos);
    EXPECT_EQ(script.find("__BQ_HANDLER_NAME__"), std::string::npos);
    EXPECT_EQ(script.find("__BQ_INVOKE_KEY__"), std::string::npos);
  }
  // Both appear once, as the arguments on the relay's last line.
  const std::string tail =
      "})(" + bq::js_string_literal(kKey) + ", " + bq::js_string_literal(kHandler) + ");\n";
  // The key comes first in this call, although bridge_user_scripts takes the handler name first.
  // The offsets below are counted from this tail, so the test stops here if the relay does not end
  // with it.
  ASSERT_TRUE(scripts.relay.ends_with(tail)) << scripts.relay.substr(scripts.relay.size() - 80);
  // The 4 covers the three characters })( and the opening quote. As find() gives the first
  // occurrence, a match at this position also proves that the key stands nowhere earlier in the
  // relay.
  EXPECT_EQ(scripts.relay.find(kKey), scripts.relay.size() - tail.size() + 4);
  // Equal first and last positions mean a single occurrence; with the tail matched above, that is
  // the one among the arguments.
  EXPECT_EQ(scripts.relay.find(kHandler), scripts.relay.rfind(kHandler));
}

TEST(BridgeScripts, SecretsWithQuotesCannotBreakOut) {
  // Each value tries to end its string literal with a quote and a bracket, and opens a new literal
  // after its alert call. In the expected text the inner quotes have a backslash before them, so
  // both values remain arguments of the one call, the key first.
  const auto scripts = bq::bridge_user_scripts("1\"); alert(1); (\"", "k\"); alert(2); (\"", "es");
  EXPECT_NE(scripts.relay.find(R"(})("k\"); alert(2); (\"", "1\"); alert(1); (\"");)"),
            std::string::npos);
}

class BridgeScriptsInNode : public testing::Test {
 protected:
  void SetUp() override {
    node = bq::test::find_node();
    // A skip in SetUp keeps the test body from running, so the body may dereference node without a
    // check.
    if (!node) GTEST_SKIP() << "node is not installed";
  }
  std::optional<std::string> node;
  bq::test::TempDir dir;
};

// The relay first, then the page's four scripts.
std::vector<std::string> all_scripts(std::string_view handler) {
  auto scripts = bq::bridge_user_scripts(handler, kKey, "es");
  // The runner depends on this order: files are numbered by this index, and kPrelude takes the
  // first one as the relay, both in runRelay() and when RELAY_LAST leaves it out. A changed order
  // would run a page script in the relay's place. The key is fixed to kKey, which the cases
  // compare against under the name KEY.
  return {scripts.relay, scripts.page[0], scripts.page[1], scripts.page[2], scripts.page[3]};
}

TEST_F(BridgeScriptsInNode, SyntaxIsValid) {
  const auto scripts = all_scripts(kHandler);
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    const auto file = dir.path() / ("script" + std::to_string(i) + ".js");
    bq::test::write_file(file, scripts[i]);
    // With --check node parses the file without running it, so no window is needed here. Taking
    // the scripts one by one shows which of them is broken, and keeps an unclosed bracket in one
    // from being closed by the next.
    bq::test::ChildResult result =
        bq::test::run_child({*node, "--check", file.string()}, {}, bq::test::ErrorStream::merged);
    EXPECT_TRUE(result.exited_with(0)) << "script " << i << ":\n" << result.out;
  }
}

// A stand-in for the page: window is the global object; the message handler
// records what is posted; document and body keep their listeners and
// dispatch events to them. Node has one script world, so the relay shares
// the page's globals here; the case's body runs as an async function after
// the scripts, with these helpers.
constexpr std::string_view kPrelude = R"js(
"use strict";
const vm = require("vm");
const fs = require("fs");
globalThis.window = globalThis;
// Node 18 has no global Web Crypto in a script; the page's window always has one.
Object.defineProperty(window, "crypto", { value: require("crypto").webcrypto, configurable: true });
const posted = [];
let baseElement = null;
class StandInEventTarget {
  constructor() { this.listeners = []; }
  addEventListener(type, listener, capture) { this.listeners.push({ type, listener, capture: !!capture }); }
  dispatchEvent(event) {
    for (const l of this.listeners.slice()) if (l.type === event.type) l.listener.call(this, event);
    return !event.defaultPrevented;
  }
}
class StandInEvent {
  constructor(type, init) {
    this.type = type;
    this.detail = init && init.detail;
    this.cancelable = !!(init && init.cancelable);
    this.defaultPrevented = false;
  }
  preventDefault() { if (this.cancelable) this.defaultPrevented = true; }
}
class StandInDocument extends StandInEventTarget {
  querySelector(selector) { return selector === "head base" ? baseElement : null; }
}
globalThis.EventTarget = StandInEventTarget;
globalThis.Event = StandInEvent;
globalThis.CustomEvent = StandInEvent;
globalThis.Document = StandInDocument;
window.top = window;
window.webkit = { messageHandlers: { [HANDLER]: { postMessage(text) { posted.push(text); } } } };
window.location = { href: "app://localhost/index.html", protocol: "app:", host: "localhost" };
globalThis.document = new StandInDocument();
document.readyState = READY_STATE;
document.body = new StandInEventTarget();
const documentListeners = document.listeners;
function bodyClick(event) {
  const listeners = document.body.listeners.filter((l) => l.type === "click");
  assert(listeners.length === 1, "one click listener on body");
  listeners[0].listener(event);
}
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
  const event = new StandInEvent("click", { cancelable: true });
  event.target = target;
  bodyClick(event);
  return event;
}
async function rejection(promise) {
  try {
    await promise;
  } catch (e) {
    return e;
  }
  throw new Error("fulfilled");
}
const scriptFiles = process.argv.slice(2);
function runScript(file) { vm.runInThisContext(fs.readFileSync(file, "utf8"), { filename: file }); }
// The relay is the first file; RELAY_LAST runs it after the page's scripts,
// as WebKit may.
for (const file of RELAY_LAST ? scriptFiles.slice(1) : scriptFiles) runScript(file);
function runRelay() { runScript(scriptFiles[0]); }
)js";

struct ScriptCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // be unique within its suite.
  const char* name;
  // Set as document.readyState before the scripts run, which decides when the click listener is
  // added: "complete" and "interactive" add it at once, while "loading" waits for
  // DOMContentLoaded. The text is pasted between quotes without escaping, so it must hold no quote
  // or backslash.
  const char* ready_state;
  // Body of an async function that starts once the scripts have run, so it may use await. A throw,
  // mostly from assert() or eq(), fails the case, and returning passes it. eq() compares JSON
  // texts, so the order of keys counts: {a:1,b:2} and {b:2,a:1} differ. A body plays the native
  // side's reply by calling the window function named "_" plus the callback or error number found
  // in the last message.
  const char* body;
  // When true, kPrelude runs just the page's four scripts and the body must call runRelay()
  // itself, which lets it look at what waits until then.
  bool relay_last = false;
};

// Test names in CTest show the row's name, not its bytes.
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class BridgeBehaviour : public testing::TestWithParam<ScriptCase> {};

// Puts together one JavaScript program from the constants, kPrelude and the row's body, and runs
// it in node with the paths of the five scripts. The verdict comes back as text: PASS when the
// body's promise is fulfilled, or the stack of what it threw together with exit code 1. A failure
// sets process.exitCode instead of leaving at once, so that the output is still written.
TEST_P(BridgeBehaviour, InNode) {
  const auto node = bq::test::find_node();
  // This suite has no SetUp to look for node, so the body does it, and the skip returns before
  // node is dereferenced.
  if (!node) GTEST_SKIP() << "node is not installed";
  bq::test::TempDir dir;
  const auto scripts = all_scripts(kHandler);
  // argv[0] is node, argv[1] the case's program, and the script files follow, so that
  // process.argv.slice(2) in kPrelude is the list of scripts with the relay first.
  std::vector<std::string> argv = {*node, (dir.path() / "case.js").string()};
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    argv.push_back((dir.path() / ("script" + std::to_string(i) + ".js")).string());
    // back() is the path just added. kPrelude also passes this path as the script's file name, so
    // a stack trace in the failure output tells which script threw, script0.js being the relay.
    bq::test::write_file(argv.back(), scripts[i]);
  }
  // The constants come before kPrelude because its top level already reads HANDLER, READY_STATE
  // and RELAY_LAST, and a const cannot be read before its declaration has run. They are local to
  // this CommonJS file, while vm.runInThisContext gives the bridge scripts the globals alone. So
  // the scripts cannot pick the key up from KEY, and the case that searches window for the key
  // does not come upon the test's own copy.
  std::string program = "const HANDLER = " + bq::js_string_literal(kHandler) + ";\n" +
                        "const KEY = " + bq::js_string_literal(kKey) + ";\n" +
                        "const READY_STATE = \"" + GetParam().ready_state + "\";\n" +
                        "const RELAY_LAST = " + (GetParam().relay_last ? "true" : "false") + ";\n" +
                        std::string(kPrelude) + "(async () => {\n" + GetParam().body +
                        "\n})().then(() => console.log('PASS'), (e) => { console.log(e && e.stack "
                        "|| String(e)); process.exitCode = 1; });\n";
  bq::test::write_file(argv[1], program);
  // An error thrown while the scripts load, before the async body starts, goes to stderr; merging
  // the streams brings it into result.out and so into the failure message.
  bq::test::ChildResult result = bq::test::run_child(argv, {}, bq::test::ErrorStream::merged);
  EXPECT_TRUE(result.exited_with(0)) << result.out;
  // The exit code alone is not enough: if the body awaits a promise that nothing settles, node
  // runs out of work and exits with 0 without printing PASS. Comparing the whole output also
  // catches a stray console message from a script.
  EXPECT_EQ(result.out, "PASS\n");
}

// Loading the scripts already posts __initialized, so rows note posted.length or the number of
// callbacks first and compare with that. invoke() must post before it returns, as last() is read
// without an await. A refused call may leave neither a message nor a callback behind. The proxy
// answers ownKeys with "a" once and "callback" afterwards, so a second reading would let a
// reserved key through. Where a body throws "fulfilled" inside its own try, its catch gets that
// error too and the checks there still fail, as it is neither a TypeError nor the expected string.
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
                    ScriptCase{"key_order_of_a_call", "complete", R"js(
          __HOST__.invoke("foo", { b: 1, a: { y: 2, x: 3 } });
          const m = last();
          eq(Object.keys(m), ["cmd", "callback", "error", "b", "a", "__HOST_INVOKE_KEY__"]);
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
                    ScriptCase{"unanswerable_calls_refused_before_posting", "complete", R"js(
          const before = posted.length;
          const callbacks = callbackNames().length;
          const own = (name) => "the call cannot be sent: `" + name +
            "` is one of the message's own keys and cannot be an argument";
          const cases = [
            [() => __HOST__.invoke(5, {}), "the call cannot be sent: its command must be a string, not number"],
            [() => __HOST__.invoke(null, {}), "the call cannot be sent: its command must be a string, not null"],
            [() => __HOST__.invoke("x", null), "the call cannot be sent: its arguments must be an object"],
            [() => __HOST__.invoke("x", { cmd: "y" }), own("cmd")],
            [() => __HOST__.invoke("x", { a: 1, callback: -1 }), own("callback")],
            [() => __HOST__.invoke("x", { error: "e" }), own("error")],
            [() => __HOST__.invoke("x", { __hostModule: 7 }), own("__hostModule")],
            [() => __HOST__.invoke("x", { __HOST_INVOKE_KEY__: "k" }), own("__HOST_INVOKE_KEY__")],
          ];
          for (const [call, expected] of cases) eq(await rejection(call()), expected);
          eq(posted.length, before, "nothing posted");
          eq(callbackNames().length, callbacks, "no callback left behind");
          // Keys are read once: a proxy cannot show other keys when posting.
          let reads = 0;
          const shifty = new Proxy({}, {
            ownKeys: () => (reads++ === 0 ? ["a"] : ["callback"]),
            getOwnPropertyDescriptor: () => ({ value: 1, enumerable: true, configurable: true }),
            get: () => 1,
          });
          __HOST__.invoke("x", shifty);
          eq(Object.keys(last()), ["cmd", "callback", "error", "a", "__HOST_INVOKE_KEY__"]);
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
          for (const args of [{ data: cyclic }, { data: 10n }]) {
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

// listen() and once() are awaited though no reply is played, so they must settle on the page's
// side. "once" hears the first "saved" but not the second, "other" has no listener, and payload 3
// comes after unlisten(), which leaves three entries. File contents travel as byte numbers: "hé"
// gives 104, 195, 169, as é takes two bytes in UTF-8. With the relay last, texts wait and then go
// out in posting order, __initialized first. The foreign document gets a fresh vm context, where
// anything defined must come from the scripts just run.
INSTANTIATE_TEST_SUITE_P(
    Plumbing, BridgeBehaviour,
    testing::Values(ScriptCase{"key_in_no_property_and_no_function_source", "complete", R"js(
          __HOST__.invoke("foo", { x: 1 });
          const functions = [window.ipc.postMessage, window.__BQ_POST__, window.__BQ_SEND__,
                             window.__BQ_RELAY__, window.__BQ_EVENT__, __HOST__.invoke];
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
          for (const name of ["ipc", "__BQ_POST__", "__BQ_SEND__", "__BQ_RELAY__", "__BQ_EVENT__"]) {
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
                    ScriptCase{"raw_posts_go_out_unsigned_and_in_order", "complete", R"js(
          const before = posted.length;
          window.ipc.postMessage('{"cmd":"foo","callback":1,"error":2}');
          __HOST__.invoke("bar");
          eq(posted.length, before + 2);
          eq(posted[before], '{"cmd":"foo","callback":1,"error":2}', "as it was");
          eq(JSON.parse(posted[before + 1]).__HOST_INVOKE_KEY__, KEY, "invoke signed");
        )js"},
                    ScriptCase{"relay_running_last_gets_the_waiting_texts_in_order", "complete",
                               R"js(
          eq(posted.length, 0, "nothing before the relay");
          window.ipc.postMessage("raw");
          __HOST__.invoke("foo");
          runRelay();
          eq(posted.length, 3);
          eq(JSON.parse(posted[0]).cmd, "__initialized");
          eq(posted[1], "raw");
          eq(JSON.parse(posted[2]).cmd, "foo");
          __HOST__.invoke("after");
          eq(last().cmd, "after");
          eq(last().__HOST_INVOKE_KEY__, KEY);
        )js",
                               true},
                    ScriptCase{"foreign_document_gets_nothing", "complete", R"js(
          // Run again as in a document of another origin.
          for (const name of ["ipc", "__HOST__", "__BQ_RELAY__"]) assert(name in window, name);
          window.location = { href: "http://x.example/", protocol: "http:", host: "x.example" };
          const before = posted.length;
          const context = vm.createContext({ window: {}, location: window.location });
          context.window = context;
          for (const file of scriptFiles) vm.runInContext(fs.readFileSync(file, "utf8"), context);
          eq(Object.keys(context).sort(), ["location", "window"], "nothing defined");
          eq(posted.length, before, "nothing posted");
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

// What the native side would drop without an answer is rejected here, with
// a plain string; nothing is posted then.
INSTANTIATE_TEST_SUITE_P(Limits, BridgeBehaviour,
                         testing::Values(ScriptCase{"nesting_up_to_512_levels", "complete", R"js(
          const nested = (levels) => { let v = 0; for (let i = 0; i < levels; i++) v = [v]; return v; };
          // The message is the first level, `data` holds the rest.
          __HOST__.invoke("foo", { data: nested(511) });
          eq(last().cmd, "foo");
          const before = posted.length;
          const e = await rejection(__HOST__.invoke("foo", { data: nested(512) }));
          eq(e, "the call cannot be sent: its message nests deeper than 512 levels");
          const deepMap = new Map([["m", nested(511)]]);
          eq(await rejection(__HOST__.invoke("foo", { data: deepMap })), e, "through a Map");
          eq(posted.length, before, "nothing posted");
        )js"},
                                         ScriptCase{"keys_up_to_10000_in_one_object", "complete",
                                                    R"js(
          const wide = (n) => { const o = {}; for (let i = 0; i < n; i++) o["k" + i] = i; return o; };
          __HOST__.invoke("foo", { data: wide(10000) });
          eq(Object.keys(last().data).length, 10000);
          // The message's own keys count: three control keys and the invoke key.
          __HOST__.invoke("foo", wide(9996));
          eq(Object.keys(last()).length, 10000);
          const before = posted.length;
          const e = "the call cannot be sent: an object in it has more than 10000 keys";
          eq(await rejection(__HOST__.invoke("foo", { data: wide(10001) })), e);
          eq(await rejection(__HOST__.invoke("foo", wide(9997))), e, "top level");
          const map = new Map();
          for (let i = 0; i <= 10000; i++) map.set(i, i);
          eq(await rejection(__HOST__.invoke("foo", { data: map })), e, "a Map");
          eq(posted.length, before, "nothing posted");
        )js"},
                                         ScriptCase{"lone_surrogates_anywhere", "complete", R"js(
          const before = posted.length, callbacks = callbackNames().length;
          const e = "the call cannot be sent: a string in it holds a lone surrogate, which is not valid Unicode";
          for (const args of [{ data: "a\ud800" }, { data: "\udc00b" }, { data: ["\ud83d\ud83d\udd0b"] },
                              { ["k\ud800"]: 1 }, { data: new Map([["\udfff", 1]]) }]) {
            eq(await rejection(__HOST__.invoke("foo", args)), e, JSON.stringify(args));
          }
          eq(await rejection(__HOST__.invoke("\ud800", {})), e, "the command name");
          eq(posted.length, before, "nothing posted");
          eq(callbackNames().length, callbacks, "callbacks cleaned up");
          __HOST__.invoke("foo", { data: "🔋 ñ \ud83d\udd0b" });
          eq(last().data, "🔋 ñ 🔋", "pairs are fine");
        )js"}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the page replaces after the bridge scripts ran never sees the key and
// does not change the message. (Here the relay shares the page's globals;
// in the window it has a world of its own.)
INSTANTIATE_TEST_SUITE_P(Traps, BridgeBehaviour,
                         testing::Values(ScriptCase{"replaced_built_ins_see_no_key", "complete",
                                                    R"js(
          const stringify = JSON.stringify, define = Object.defineProperty, keys = Object.keys;
          const forEach = Map.prototype.forEach;
          // Every trap writes down what it was given, as text.
          const seen = [];
          let noting = false;
          const note = (v) => {
            if (noting) return;
            noting = true;
            try { seen.push(typeof v === "string" ? v : stringify(v)); } catch (e) {}
            noting = false;
          };
          Object.defineProperty(Object.prototype, "__HOST_INVOKE_KEY__", {
            configurable: true, set(v) { note(v); }, get() { return undefined; } });
          Object.prototype.toJSON = function () { note(this); return this; };
          JSON.stringify = function (...args) { note(args[0]); return "{}"; };
          Object.defineProperty(Map, Symbol.hasInstance, { configurable: true, value(v) { note(v); return false; } });
          Object.defineProperty = function (o, k, d) { note(d && d.value); return o; };
          Object.keys = function (o) { note(o); return []; };
          Map.prototype.forEach = function () { note("forEach"); };
          const handler = window.webkit.messageHandlers[HANDLER];
          handler.postMessage = function (v) { note(v); };
          const before = posted.length;
          __HOST__.invoke("foo", { a: { b: 1 }, m: new Map([["x", 1]]) });
          Object.defineProperty = define;
          Object.keys = keys;
          Map.prototype.forEach = forEach;
          delete Object.prototype.toJSON;
          delete Object.prototype.__HOST_INVOKE_KEY__;
          JSON.stringify = stringify;
          eq(posted.length, before + 1, "posted");
          const m = last();
          eq(Object.keys(m), ["cmd", "callback", "error", "a", "m", "__HOST_INVOKE_KEY__"]);
          eq(m.m, { x: 1 }, "the Map as an object");
          for (const v of seen) assert(!String(v).includes(KEY), "a trap saw the key: " + v);
        )js"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A click is followed from its target up through parentElement, so a span inside a link counts as
// the link. With the target _blank, http, https, mailto and tel addresses go to the opener and the
// default is prevented; javascript, file and ftp addresses are left alone, as is an href that is
// an object, the form SVG links have. The base element's target applies when the link's own is
// empty, so _self on the link wins over _blank on the base. The "loading" row calls the
// DOMContentLoaded handler by hand to see the listener appear.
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
          eq(document.body.listeners.length, 0, "no listener yet");
          const ready = documentListeners.filter((l) => l.type === "DOMContentLoaded");
          eq(ready.length, 1);
          assert(ready[0].capture === true, "capture phase");
          ready[0].listener();
          eq(document.body.listeners.length, 1, "listener added");
        )js"},
                    ScriptCase{"interactive_document_gets_the_listener_at_once", "interactive",
                               R"js(
          eq(document.body.listeners.length, 1, "listener added");
        )js"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
