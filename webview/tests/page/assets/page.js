// The test page: it marks that its own script ran and that an inline script would not, and keeps
// every event the shell delivers for the tests to read.
window.pageScriptRan = true;
window.received = [];
window.listen = function (event) {
  var id = window.__QUORVI_INTERNALS__.registerCallback(function (message) {
    window.received.push(message);
  });
  return window.__QUORVI_INTERNALS__.invoke('event_listen', { event: event, handler: id });
};
document.getElementById('root').textContent = 'Quorvi shell test page';
