// The post channel: window.ipc.postMessage(text) hands a string to the
// window's script message handler, whose name (a JSON string literal) the
// native side puts in place of the placeholder below.
Object.defineProperty(window, "ipc", {
  value: Object.freeze({
    postMessage: function (message) {
      window.webkit.messageHandlers[__BQ_HANDLER_NAME__].postMessage(message);
    },
  }),
});
