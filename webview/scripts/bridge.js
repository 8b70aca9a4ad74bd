// The page-shell bridge: the marker object with invoke and the callback registry. Injected by the
// shell at document start in the top frame, before any page script runs.
(function () {
  'use strict';
  if (typeof window.__QUORVI_INTERNALS__ === 'object') return;
  var callbacks = new Map();
  var nextId = 1;
  var internals = {
    invoke: function (cmd, args) {
      return fetch('qvipc://localhost/' + encodeURIComponent(cmd), {
        method: 'POST',
        body: JSON.stringify(args === undefined ? {} : args),
      }).then(
        function (response) {
          return response.text().then(function (text) {
            if (response.ok) return JSON.parse(text);
            throw text;
          });
        },
        function () {
          throw 'The application did not answer.';
        }
      );
    },
    registerCallback: function (fn) {
      var id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback: function (id) {
      callbacks.delete(id);
    },
    runCallback: function (id, message) {
      var fn = callbacks.get(id);
      if (fn) fn(message);
    },
  };
  Object.defineProperty(window, '__QUORVI_INTERNALS__', { value: Object.freeze(internals) });
})();
