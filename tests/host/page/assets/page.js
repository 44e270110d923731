// The host test page: records the order of the bridge's answers and state events.
const out = document.getElementById('out');
const log = [];
window.fixtureLog = log;
const record = (entry) => {
  log.push(entry);
  document.getElementById('log').textContent = log.join('\n');
};
window.addEventListener('quorvant:state', (event) => record('event ' + JSON.stringify(event.detail)));
viewBridge.call('ready', {}).then((state) => {
  record('ready ' + JSON.stringify(state));
  out.textContent = 'ready: ' + state.greeting;
  if (state.askConfirm) {
    const confirmed = confirm('Are you sure you want to reset this fixture?');
    viewBridge.call('answer', { confirmed });
  }
});
document.getElementById('echo').addEventListener('click', () => {
  viewBridge.call('echo', { text: 'clicked' }).then(
    (answer) => { out.textContent = 'echo: ' + answer.text; },
    (error) => { out.textContent = 'rejected: ' + error; });
});
