// The post function: writes a message object as JSON text, every Map as a
// plain object of its entries, and posts the text.
Object.defineProperty(window, "__BQ_POST__", {
  value: Object.freeze(function (message) {
    const text = JSON.stringify(message, function (key, value) {
      return value instanceof Map ? Object.fromEntries(value) : value;
    });
    window.ipc.postMessage(text);
  }),
});
