// Tovask: the options, kept in the extension's local storage as they change.
'use strict';

(async () => {
  const api = globalThis.browser ?? globalThis.chrome;
  const kept = await api.storage.local.get(Tovask.DEFAULTS);
  for (const name of Object.keys(Tovask.DEFAULTS)) {
    const box = document.getElementById(name);
    if (box.type === 'checkbox')
      box.checked = kept[name];
    else
      box.value = kept[name];
    box.addEventListener('change', () => {
      let value = box.type === 'checkbox' ? box.checked : box.value;
      if (box.type === 'number')
        value = Math.max(0, Number(value) || 0);
      api.storage.local.set({ [name]: value });
    });
  }
  const status = document.getElementById('status');
  const answer = await Tovask.ping();
  status.textContent = answer.result === 'ready'
    ? 'Tovask ' + answer.version + ' is ready.'
    : answer.error;
  status.className = answer.result === 'ready' ? '' : 'bad';
})();
