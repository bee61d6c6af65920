// Tovask: the context-menu entry "Download with Tovask" and, when turned
// on in the options, the capture of the browser's own downloads.
'use strict';

// A Chromium service worker loads the shared part itself; Firefox lists it
// before this script in the manifest.
if (typeof Tovask === 'undefined' && typeof importScripts === 'function')
  importScripts('handoff.js');

const api = globalThis.browser ?? globalThis.chrome;

const DEFAULTS = Tovask.DEFAULTS;
const settings = { ...DEFAULTS };
const loaded = api.storage.local.get(DEFAULTS).then((kept) => Object.assign(settings, kept));
api.storage.onChanged.addListener((changes, area) => {
  if (area !== 'local')
    return;
  for (const [name, change] of Object.entries(changes))
    if (name in DEFAULTS)
      settings[name] = change.newValue ?? DEFAULTS[name];
});

// ---- What the user is told -------------------------------------------------

function tell(answer, url) {
  if (answer.result === 'accepted') {
    api.action?.setBadgeText({ text: '✓' });
    api.action?.setTitle({ title: 'Tovask took ' + url });
    setTimeout(() => api.action?.setBadgeText({ text: '' }), 4000);
    return;
  }
  api.action?.setBadgeText({ text: '!' });
  api.action?.setTitle({ title: 'Tovask: ' + answer.error });
  api.notifications.create({
    type: 'basic',
    iconUrl: 'tovask.png',
    title: 'Tovask did not take the download',
    message: answer.error + '\n' + url,
  });
}

// ---- The context menu ------------------------------------------------------

const MENU_LINK = 'tovask-link';
const MENU_PAGE = 'tovask-page';

api.runtime.onInstalled.addListener(() => {
  api.contextMenus.removeAll(() => {
    api.contextMenus.create({ id: MENU_LINK, title: 'Download with Tovask', contexts: ['link'] });
    api.contextMenus.create({ id: MENU_PAGE, title: 'Download with Tovask', contexts: ['page'] });
  });
});

// What a menu entry hands over: the link (from its page) or the page.
function menuRequest(info) {
  if (info.menuItemId === MENU_LINK)
    return { url: info.linkUrl, referrer: info.frameUrl || info.pageUrl };
  return { url: info.pageUrl, referrer: '' };
}

api.contextMenus.onClicked.addListener(async (info) => {
  if (info.menuItemId !== MENU_LINK && info.menuItemId !== MENU_PAGE)
    return;
  const request = menuRequest(info);
  tell(await Tovask.handOver(request), request.url);
});

// ---- Capture ---------------------------------------------------------------

// Links clicked with a modifier held, and downloads the browser starts again
// itself, by address: the time of the click or the start.
const clicked = new Map();
const BYPASS_MS = 30000;

api.runtime.onMessage.addListener((message, sender) => {
  if (!message || message.type !== 'bypass' || typeof message.url !== 'string' || !sender.tab)
    return;
  const keys = message.keys || {};
  if (keys[settings.bypassKey])
    clicked.set(message.url, Date.now());
});

function bypassed(item) {
  const now = Date.now();
  for (const [url, at] of clicked)
    if (now - at > BYPASS_MS)
      clicked.delete(url);
  return clicked.has(item.url) || clicked.has(item.finalUrl);
}

function extensionOf(name) {
  const base = (name || '').split(/[\\/]/).pop().toLowerCase();
  const types = settings.types.toLowerCase().split(/[\s,]+/).filter(Boolean)
    .map((type) => type.replace(/^\./, ''));
  return types.find((type) => base.endsWith('.' + type));
}

function wanted(item) {
  if (!settings.capture || item.incognito || !Tovask.isWebAddress(item.url) || bypassed(item))
    return false;
  const size = item.totalBytes > 0 ? item.totalBytes : item.fileSize;
  if (size > 0 && size < settings.minimumMegabytes * 1024 * 1024)
    return false;
  return settings.types.trim() === '' || extensionOf(item.filename) !== undefined;
}

// Hands the download over; the browser's is cancelled only once Tovask
// has said it took it. True when it did.
async function capture(item) {
  await loaded;
  if (!wanted(item))
    return false;
  const answer = await Tovask.handOver({
    url: item.url,
    referrer: item.referrer,
    filename: item.filename,
  });
  if (answer.result !== 'accepted') {
    // Not reachable: the browser goes on with it, as if Tovask were not there.
    if (answer.result !== 'unreachable')
      tell(answer, item.url);
    return false;
  }
  try {
    await api.downloads.cancel(item.id);
    await api.downloads.erase({ id: item.id });
  } catch (error) {
    // It ended meanwhile: nothing is left to cancel.
  }
  tell(answer, item.url);
  return true;
}

if (api.downloads.onDeterminingFilename) {
  // Chromium holds the download here until suggest() is called: it cannot
  // finish before Tovask has answered.
  api.downloads.onDeterminingFilename.addListener((item, suggest) => {
    capture(item).then((taken) => {
      if (!taken)
        suggest();
    });
    return true;
  });
} else {
  // Firefox cannot hold a download before it begins. It is paused at once,
  // so that it does not go on while Tovask answers, and goes on when Tovask
  // did not take it.
  api.downloads.onCreated.addListener(async (item) => {
    await loaded;
    if (!wanted(item))
      return;
    try {
      await api.downloads.pause(item.id);
    } catch (error) {
      return;  // it ended already: the browser has the file
    }
    if (!(await capture(item)))
      giveBack(item);
  });
}

// Lets the browser finish a paused download itself: from where it was, or,
// from a server that cannot continue a file, again from the start.
async function giveBack(item) {
  try {
    await api.downloads.resume(item.id);
    return;
  } catch (error) {
    // Not resumable: the partial file is dropped with the entry.
  }
  await api.downloads.cancel(item.id).catch(() => {});
  await api.downloads.erase({ id: item.id }).catch(() => {});
  clicked.set(item.url, Date.now());  // not taken again
  const name = (item.filename || '').split(/[\\/]/).pop();
  api.downloads.download({ url: item.url, ...(name ? { filename: name } : {}),
    conflictAction: 'uniquify' });
}

// The toolbar button opens the options (where the state of Tovask shows).
api.action?.onClicked.addListener(() => api.runtime.openOptionsPage());
