// The relay, the one script that can reach the native side. It runs in the
// bridge's own script world, where the window's message handler is
// registered: page script runs in the main world and can neither see this
// world's objects nor reach its handler. The native side puts the invoke key
// and the handler's name (JSON string literals) in place of the placeholders
// on the last line; neither appears anywhere in the main world.
//
// WebKitGTK 4.0/4.1 tells the message handler nothing about the frame that
// posted (no frame in "script-message-received"); the world stands in for
// that: only this script, injected into our own top-level document, can
// post, so a frame or a foreign page cannot post at all, key or no key.
(function (invokeKey, handlerName) {
  "use strict";
  if (!(location.protocol + "//" + location.host === "@BQ_INTERNAL_ORIGIN@" && window.top === window)) {
    return;
  }
  const handler = window.webkit.messageHandlers[handlerName];
  const post = handler.postMessage.bind(handler);
  const keyMember = '"__HOST_INVOKE_KEY__":' + JSON.stringify(invokeKey);

  // The bridge scripts of the main world hand over JSON text in the detail
  // of a cancelable event; cancelling it tells them the text was taken.
  // "bq-bridge-post" texts go out as they are (window.ipc.postMessage);
  // "bq-bridge-sign" texts are message objects that get the key as their
  // last member.
  document.addEventListener(
    "bq-bridge-post",
    function (event) {
      if (typeof event.detail !== "string") return;
      event.preventDefault();
      post(event.detail);
    },
    true,
  );
  document.addEventListener(
    "bq-bridge-sign",
    function (event) {
      const text = event.detail;
      if (typeof text !== "string" || !text.startsWith("{") || !text.endsWith("}")) return;
      event.preventDefault();
      const members = text.slice(1, -1);
      post("{" + members + (members === "" ? "" : ",") + keyMember + "}");
    },
    true,
  );
  // Texts handed over before this script ran are waiting in the main world.
  document.dispatchEvent(new CustomEvent("bq-bridge-ready"));
})(__BQ_INVOKE_KEY__, __BQ_HANDLER_NAME__);
