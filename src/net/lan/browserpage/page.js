// The browser as the phone: the same messages as the phone app over a WebSocket to the page's own host, the token
// from the address's fragment (never sent in a request line) presented as a subprotocol.
"use strict";

(() => {
  const PROTOCOL = "tessory-browser-v1";
  const TOKEN_PREFIX = "tessory-token.";
  const LATE_MS = 4000;
  const HISTORY_LENGTH = 20;
  const PREVIEW_INTERVAL_MS = 150;
  const PREVIEW_MAX_BYTES = 8192;
  const HEARTBEAT_MS = 25000;
  const STEADY_MS = 60000;
  const MAX_QUICK_DROPS = 6;

  const $ = (id) => document.getElementById(id);
  const field = $("text");
  const sendButton = $("send");
  const pressEnter = $("press-enter");
  const statusBox = $("status");
  const statusText = $("status-text");
  const notice = $("notice");
  const noticeText = $("notice-text");
  const reconnectButton = $("reconnect");
  const modeHint = $("mode-hint");
  const historyList = $("history");
  const historyEmpty = $("history-empty");

  const MODE_HINTS = {
    keyboard: "在电脑的光标处逐字输入",
    paste: "粘贴到电脑的光标处",
    clipboard: "只放到电脑的剪贴板，不输入",
  };
  const STATUS_LABELS = {
    queued: "等待连接",
    sent: "已发送",
    late: "等待电脑确认",
    delivered: "已送达",
    failed: "失败",
  };

  const token = readToken();
  const history = [];
  let socket = null;
  let open = false;
  let refused = false;
  let slowedUntil = 0;
  let unreachable = false;
  let computerName = "";
  let quickDrops = 0;
  let openedAt = 0;
  let reconnectTimer = 0;
  let heartbeatTimer = 0;
  let composing = false;
  const preview = { session: "", sequence: 0, timer: 0, lastSent: 0, shown: false };

  // Storage may be unavailable (private browsing); the page then simply forgets.
  const store = {
    get(key) {
      try { return localStorage.getItem("tessory." + key); } catch { return null; }
    },
    set(key, value) {
      try { localStorage.setItem("tessory." + key, value); } catch { /* forgotten */ }
    },
  };

  function readToken() {
    const value = decodeURIComponent(location.hash.slice(1)).trim().toLowerCase();
    return /^[a-z0-9]{1,128}$/.test(value) ? value : "";
  }

  function randomHex(bytes) {
    const values = crypto.getRandomValues(new Uint8Array(bytes));
    return Array.from(values, (b) => b.toString(16).padStart(2, "0")).join("");
  }

  // crypto.randomUUID needs a secure context, which a page on a LAN address is not.
  function newMessageId() {
    const hex = randomHex(16).split("");
    hex[12] = "4";
    hex[16] = "89ab"[parseInt(hex[16], 16) & 3];
    const s = hex.join("").toUpperCase();
    return `${s.slice(0, 8)}-${s.slice(8, 12)}-${s.slice(12, 16)}-${s.slice(16, 20)}-${s.slice(20)}`;
  }

  // The end of the text within the preview's byte limit, cut at a whole code point.
  function tailWithin(text, maxBytes) {
    if (text.length * 3 <= maxBytes) return text;
    let bytes = 0;
    let i = text.length;
    while (i > 0) {
      const c = text.charCodeAt(i - 1);
      const pair = c >= 0xdc00 && c <= 0xdfff && i >= 2 && (text.charCodeAt(i - 2) & 0xfc00) === 0xd800;
      const size = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
      if (bytes + size > maxBytes) break;
      bytes += size;
      i -= pair ? 2 : 1;
    }
    return text.slice(i);
  }

  function deviceInfo() {
    const ua = navigator.userAgent;
    let device = "电脑";
    let manufacturer = "";
    const touchMac = /Macintosh/.test(ua) && navigator.maxTouchPoints > 1;
    if (/iPhone/.test(ua)) {
      device = "iPhone";
      manufacturer = "Apple";
    } else if (/iPad/.test(ua) || touchMac) {
      device = "iPad";
      manufacturer = "Apple";
    } else if (/Android/.test(ua)) {
      const model = (ua.match(/Android [^;)]*;\s*([^;)]+?)(?:\s+Build\/[^;)]*)?\)/) || [])[1] || "";
      device = model && model !== "K" ? model : "Android 手机";
    }
    let browser = "浏览器";
    for (const [pattern, name] of [[/EdgiOS|EdgA|Edg\//, "Edge"], [/FxiOS|Firefox\//, "Firefox"],
      [/CriOS|Chrome\//, "Chrome"], [/Safari\//, "Safari"]]) {
      if (pattern.test(ua)) { browser = name; break; }
    }
    // Browsers of the same kind look alike; a tag of this browser's own tells them apart on the desktop.
    let tag = store.get("browserTag");
    if (!tag) {
      tag = randomHex(2).toUpperCase();
      store.set("browserTag", tag);
    }
    return { deviceName: `${device} 上的 ${browser} · 网页 ${tag}`.slice(0, 80), manufacturer, model: "" };
  }

  // Connection.

  function setStatus(state, text) {
    statusBox.dataset.state = state;
    statusText.textContent = text;
  }

  function sendJson(message) {
    if (!open || !socket) return false;
    socket.send(JSON.stringify(message));
    return true;
  }

  function connect() {
    clearTimeout(reconnectTimer);
    reconnectTimer = 0;
    if (!token || socket || refused || Date.now() < slowedUntil) return;
    setStatus("connecting", "正在连接电脑…");
    let ws;
    try {
      ws = new WebSocket(`ws://${location.host}/`, [PROTOCOL, TOKEN_PREFIX + token]);
    } catch {
      dropped();
      return;
    }
    socket = ws;
    ws.onmessage = (event) => received(event.data);
    ws.onclose = () => {
      if (socket !== ws) return;
      socket = null;
      dropped();
    };
  }

  function received(data) {
    let message;
    try { message = JSON.parse(data); } catch { return; }
    if (!message || typeof message !== "object" || !message.data) return;
    if (message.type === "greeting") {
      greeted(String(message.data.computerName || ""));
    } else if (message.type === "delivery_ack") {
      acknowledged(String(message.data.messageId || ""), message.data.status === "delivered", message.data.error);
    }
  }

  function greeted(name) {
    open = true;
    unreachable = false;
    openedAt = Date.now();
    computerName = name;
    setStatus("open", name ? `已连接 · ${name}` : "已连接");
    sendJson({ type: "device_info", data: deviceInfo() });
    // Texts written while away go now; one that did arrive is known by its id and not typed twice.
    for (const entry of history.slice().reverse()) {
      if (entry.status !== "delivered" && entry.status !== "failed") transmit(entry);
    }
    clearInterval(heartbeatTimer);
    heartbeatTimer = setInterval(() => sendJson({ type: "heartbeat", data: {} }), HEARTBEAT_MS);
    if (field.value) schedulePreview();
    render();
  }

  function dropped() {
    const wasOpen = open;
    open = false;
    clearInterval(heartbeatTimer);
    preview.shown = false;
    if (wasOpen && Date.now() - openedAt >= STEADY_MS) quickDrops = 0;
    quickDrops += 1;
    setStatus("connecting", "正在连接电脑…");
    // A closed WebSocket does not say why; the token check does.
    fetch("/token-check", { headers: { "X-Tessory-Token": token }, cache: "no-store" }).then(
      (response) => {
        unreachable = false;
        if (response.status === 403) {
          refused = true;
        } else if (response.status === 429) {
          const seconds = parseInt(response.headers.get("Retry-After") || "5", 10) || 5;
          slowedUntil = Date.now() + seconds * 1000;
          reconnectTimer = setTimeout(() => { render(); connect(); }, seconds * 1000 + 100);
        } else {
          scheduleReconnect();
        }
        render();
      },
      () => {
        unreachable = true;
        scheduleReconnect();
        render();
      });
  }

  // Backs off while drops follow each other closely (another phone taking the desktop over, say), and gives up
  // after a few until the user is back.
  function scheduleReconnect() {
    setStatus("closed", "已断开，正在重连…");
    if (document.hidden || quickDrops > MAX_QUICK_DROPS) return;
    const delay = Math.min(30000, 500 * 2 ** (quickDrops - 1));
    reconnectTimer = setTimeout(connect, delay);
  }

  // The user is here: try now, whatever the back-off said.
  function wake() {
    quickDrops = 0;
    if (!socket && !refused && Date.now() >= slowedUntil) connect();
  }

  // Texts.

  function currentMode() {
    const checked = document.querySelector('input[name="mode"]:checked');
    return checked ? checked.value : "keyboard";
  }

  function transmit(entry) {
    const message = {
      version: "1.0",
      type: "text",
      messageId: entry.id,
      timestamp: Date.now(),
      data: { text: entry.text, mode: entry.mode, options: { pressEnter: entry.pressEnter } },
    };
    if (!sendJson(message)) return;
    if (entry.status === "queued") entry.status = "sent";
    clearTimeout(entry.lateTimer);
    entry.lateTimer = setTimeout(() => {
      if (entry.status === "sent") {
        entry.status = "late";
        render();
      }
    }, LATE_MS);
  }

  function acknowledged(id, delivered, error) {
    const entry = history.find((e) => e.id === id);
    if (!entry) return;
    clearTimeout(entry.lateTimer);
    entry.status = delivered ? "delivered" : "failed";
    entry.error = delivered ? "" : String(error || "");
    render();
  }

  function submit() {
    const text = field.value;
    if (!text && !pressEnter.checked) return;
    endPreview();
    const entry = { id: newMessageId(), text, mode: currentMode(), pressEnter: pressEnter.checked, status: "queued" };
    history.unshift(entry);
    for (const old of history.splice(HISTORY_LENGTH)) clearTimeout(old.lateTimer);
    field.value = "";
    transmit(entry);
    wake();
    render();
  }

  // Preview: the text being written, at most every PREVIEW_INTERVAL_MS, so the desktop's capsule shows it live.

  function schedulePreview() {
    if (preview.timer) return;
    const wait = Math.max(0, preview.lastSent + PREVIEW_INTERVAL_MS - Date.now());
    preview.timer = setTimeout(flushPreview, wait);
  }

  function flushPreview() {
    preview.timer = 0;
    if (!open) return;
    const text = tailWithin(field.value, PREVIEW_MAX_BYTES);
    if (!text && !preview.shown) return;
    if (!preview.session) {
      preview.session = randomHex(16);
      preview.sequence = 0;
    }
    preview.sequence += 1;
    sendJson({
      type: "input_preview",
      data: { sessionId: preview.session, sequence: preview.sequence, text, visible: text.length > 0, listening: false },
    });
    preview.shown = text.length > 0;
    preview.lastSent = Date.now();
  }

  function hidePreview() {
    clearTimeout(preview.timer);
    preview.timer = 0;
    if (preview.shown && open && preview.session) {
      preview.sequence += 1;
      sendJson({
        type: "input_preview",
        data: { sessionId: preview.session, sequence: preview.sequence, text: "", visible: false, listening: false },
      });
    }
    preview.shown = false;
  }

  // The text that follows ends this preview on the desktop; the next one starts afresh.
  function endPreview() {
    clearTimeout(preview.timer);
    preview.timer = 0;
    preview.session = "";
    preview.shown = false;
  }

  // Drawing.

  function failureText(error) {
    return error === "input_failed" ? "电脑没能输入这段文字" : "电脑拒绝了这段文字";
  }

  function noticeFor() {
    if (!token) {
      return ["refused", "这个地址缺少密钥。请用手机相机扫描电脑上 Tessory 窗口里“用浏览器输入”的二维码。"];
    }
    if (refused) {
      return ["refused", "这个链接已失效：电脑上的密钥已更换或不正确。请重新扫描 Tessory 窗口里“用浏览器输入”的二维码。"];
    }
    if (Date.now() < slowedUntil) return ["wait", "尝试次数过多，请稍候，马上自动重试。"];
    if (!socket && quickDrops > MAX_QUICK_DROPS) {
      return ["refused", "与电脑的连接多次中断，可能另一部手机正连着这台电脑。", true];
    }
    if (unreachable) return ["wait", "连不上电脑。请确认手机和电脑在同一个网络，并且 Tessory 正在运行。"];
    if (history.some((e) => e.status === "late")) {
      return ["wait", "电脑还没有确认收到。如果电脑上出现了连接请求，请在电脑上允许这部手机。"];
    }
    return null;
  }

  function renderStatus() {
    if (open) return;
    if (!token || refused) setStatus("refused", "链接已失效");
    else if (Date.now() < slowedUntil) setStatus("closed", "请稍候");
    else if (!socket && (quickDrops > MAX_QUICK_DROPS || document.hidden)) setStatus("closed", "已断开");
    else if (unreachable) setStatus("closed", "连不上电脑，正在重试…");
  }

  function render() {
    renderStatus();
    const shown = noticeFor();
    notice.hidden = !shown;
    if (shown) {
      notice.dataset.tone = shown[0];
      noticeText.textContent = shown[1];
      reconnectButton.hidden = !shown[2];
    }
    sendButton.disabled = !field.value && !pressEnter.checked;
    modeHint.textContent = MODE_HINTS[currentMode()] + (pressEnter.checked ? "，然后按回车" : "");

    historyEmpty.hidden = history.length > 0;
    historyList.replaceChildren(...history.map((entry) => {
      const item = document.createElement("li");
      item.dataset.id = entry.id;
      const text = document.createElement("button");
      text.type = "button";
      text.className = "text";
      text.textContent = entry.text || "（只按回车）";
      text.title = "放回输入框";
      text.addEventListener("click", () => {
        if (!field.value) field.value = entry.text;
        field.focus();
        render();
      });
      const state = document.createElement("span");
      state.className = "state";
      state.dataset.status = entry.status;
      state.textContent = STATUS_LABELS[entry.status];
      const body = document.createElement("div");
      body.className = "body";
      body.append(text);
      if (entry.status === "failed") {
        const why = document.createElement("p");
        why.className = "hint";
        why.textContent = failureText(entry.error);
        body.append(why);
      }
      item.append(body, state);
      return item;
    }));
  }

  // Events.

  field.addEventListener("compositionstart", () => { composing = true; });
  field.addEventListener("compositionend", () => { composing = false; });
  field.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.shiftKey || event.altKey) return;
    // The Enter that ends an input method's composition picks the words; it must not send them yet. Safari ends
    // the composition before that keydown, which then carries keyCode 229.
    if (event.isComposing || composing || event.keyCode === 229) return;
    event.preventDefault();
    submit();
  });
  field.addEventListener("input", () => {
    render();
    if (open) schedulePreview();
    else wake();
  });
  field.addEventListener("blur", hidePreview);
  // Pressing the button keeps the keyboard up.
  sendButton.addEventListener("pointerdown", (event) => {
    if (document.activeElement === field) event.preventDefault();
  });
  $("composer").addEventListener("submit", (event) => {
    event.preventDefault();
    submit();
  });
  reconnectButton.addEventListener("click", () => {
    wake();
    render();
  });

  for (const radio of document.querySelectorAll('input[name="mode"]')) {
    if (radio.value === store.get("mode")) radio.checked = true;
    radio.addEventListener("change", () => {
      store.set("mode", currentMode());
      render();
    });
  }
  pressEnter.checked = store.get("pressEnter") === "true";
  pressEnter.addEventListener("change", () => {
    store.set("pressEnter", String(pressEnter.checked));
    render();
  });

  document.addEventListener("visibilitychange", () => {
    if (document.hidden) hidePreview();
    else wake();
    render();
  });
  window.addEventListener("pageshow", () => wake());
  window.addEventListener("online", () => wake());

  render();
  connect();
})();
