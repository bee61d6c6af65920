// Tovask: a link clicked with a modifier key held is told to the
// background script, which then leaves that download to the browser.
'use strict';

(() => {
  const api = globalThis.browser ?? globalThis.chrome;
  function tell(event) {
    if (!(event.altKey || event.shiftKey || event.ctrlKey || event.metaKey))
      return;
    const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
    if (!link)
      return;
    const keys = { alt: event.altKey, shift: event.shiftKey, ctrl: event.ctrlKey, meta: event.metaKey };
    try {
      api.runtime.sendMessage({ type: 'bypass', url: link.href, keys });
    } catch (error) {
      // The extension was reloaded: this page's script is stale.
    }
  }
  // Before the page's own handlers, and before the download can begin.
  document.addEventListener('mousedown', tell, true);
  document.addEventListener('click', tell, true);
})();
