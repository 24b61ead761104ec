// The post channel: window.ipc.postMessage(text) hands a string to the
// window's script message handler. __BQ_HANDLER_NAME__ is replaced by the
// handler's name as a JSON string literal.
Object.defineProperty(window, "ipc", {
  value: Object.freeze({
    postMessage: function (message) {
      window.webkit.messageHandlers[__BQ_HANDLER_NAME__].postMessage(message);
    },
  }),
});
