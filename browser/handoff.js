// Tovask: how a download is handed to the Tovask window, through the native
// messaging host "tovask" (`tovask --native-messaging`). Shared by the
// background script and the options page.
'use strict';

var Tovask = (() => {
  const api = globalThis.browser ?? globalThis.chrome;
  const HOST = 'tovask';
  // Firefox alone has getBrowserInfo.
  const firefox = typeof api.runtime.getBrowserInfo === 'function';

  // The options, as the options page and the background script read them.
  const DEFAULTS = {
    capture: false,        // take the browser's own downloads
    minimumMegabytes: 1,   // only those larger than this (unknown sizes are taken)
    types: '',             // only these extensions, blank-separated ("" : all)
    // Held on the click, the browser keeps the download. Alt+click is
    // Chromium's own "save the link"; Firefox does nothing on it, and Ctrl
    // opens the link in a tab, where its download begins.
    bypassKey: firefox ? 'ctrl' : 'alt',
  };

  function isWebAddress(text) {
    return typeof text === 'string' && /^https?:\/\//i.test(text);
  }

  // The cookies the browser would send to this address, and no others.
  async function cookiesFor(url) {
    let list;
    try {
      list = await api.cookies.getAll({ url });
    } catch (error) {
      // Firefox with first-party isolation wants the party named.
      try {
        list = await api.cookies.getAll({ url, firstPartyDomain: null });
      } catch (again) {
        list = [];
      }
    }
    return list.map((cookie) => ({ name: cookie.name, value: cookie.value }));
  }

  async function send(message) {
    try {
      const answer = await api.runtime.sendNativeMessage(HOST, message);
      return answer && typeof answer.result === 'string'
        ? answer
        : { result: 'error', error: 'Tovask gave no answer' };
    } catch (error) {
      return {
        result: 'unreachable',
        error: 'Tovask is not reachable (is it installed, and was ' +
          '`tovask --install-browser-integration` run?): ' + (error && error.message || error),
      };
    }
  }

  // Hands one address over: {result: "accepted"} once the window took it,
  // else {result: "error" or "unreachable", error: why}.
  async function handOver({ url, referrer, filename }) {
    if (!isWebAddress(url))
      return { result: 'error', error: 'Only http and https addresses go to Tovask.' };
    const message = {
      type: 'download',
      url,
      referrer: isWebAddress(referrer) ? referrer : '',
      userAgent: navigator.userAgent,
      cookies: await cookiesFor(url),
    };
    if (filename)
      message.filename = filename.split(/[\\/]/).pop();
    return send(message);
  }

  function ping() {
    return send({ type: 'ping' });
  }

  return { handOver, ping, isWebAddress, DEFAULTS };
})();
