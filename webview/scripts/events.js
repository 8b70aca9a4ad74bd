// Event delivery: the shell calls deliver with an event, its payload and the ids of the page's
// listeners for it; one listener that throws does not keep the event from the others.
(function () {
  'use strict';
  Object.defineProperty(window, '__QUORVI_EVENTS__', {
    value: Object.freeze({
      deliver: function (event, payload, ids) {
        ids.forEach(function (id) {
          try {
            window.__QUORVI_INTERNALS__.runCallback(id, { event: event, payload: payload });
          } catch (error) {
            console.error(error);
          }
        });
      },
    }),
  });
})();
