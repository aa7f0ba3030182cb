// Drives the bridge from each of the three windows and reports what it saw to the harness.
(function () {
  var view = new URLSearchParams(location.search).get("window") || "settings";
  var pending = new Map();
  var next = 1;
  var events = [];
  window.__kestrova = {
    receive: function (m) {
      if (typeof m.event === "string") return events.push(m);
      var p = pending.get(m.id);
      if (!p) return;
      pending.delete(m.id);
      p(m.ok ? { ok: true, value: m.value } : { ok: false, error: m.error });
    },
  };
  function invoke(cmd, args) {
    return new Promise(function (resolve) {
      var id = next++;
      pending.set(id, resolve);
      window.webkit.messageHandlers.kestrova.postMessage(JSON.stringify({ id: id, cmd: cmd, args: args || {} }));
    });
  }
  function blocked(f) {
    try { f(); return false; } catch (e) { return true; }
  }
  function sleep(ms) {
    return new Promise(function (ok) { setTimeout(ok, ms); });
  }
  // Quits through the tray menu's own command while the indicator preview runs.
  async function quitDuringPreview() {
    invoke("preview_indicator");
    await sleep(600);
    await invoke("probe_mark", { events: JSON.stringify(events.map(function (e) { return e.event + ":" + JSON.stringify(e.payload); })) });
    invoke("tray_menu_quit");
  }
  // The key's status is asked for while the keyring is locked; until it answers, other calls are
  // made one after the other and timed. Then the key is cleared.
  async function lockedKeyring() {
    var start = performance.now();
    var status = null;
    invoke("get_secret_status", { name: "asr_api_key" }).then(function (reply) {
      status = { reply: reply, ms: Math.round(performance.now() - start) };
    });
    var calls = ["get_hotkey", "plugin:app|version", "get_startup_hidden_panel", "get_ai_settings"];
    var answered = 0, slowest = 0, failed = [];
    while (!status && performance.now() - start < 60000) {
      var cmd = calls[answered % calls.length];
      var t = performance.now();
      var reply = await invoke(cmd);
      var ms = performance.now() - t;
      if (status) break;  // answered after the status: not while the prompt was open
      answered++;
      slowest = Math.max(slowest, ms);
      if (!reply.ok) failed.push(cmd + ": " + reply.error);
      await sleep(40);
    }
    // Clearing the key of a locked keyring asks for the unlock too, and fails when it is refused.
    var cleared = await invoke("clear_secret", { name: "asr_api_key" });
    await invoke("probe_report", { report: JSON.stringify({
      view: "settings", status: status, answered: answered, slowestMs: Math.round(slowest), failed: failed,
      cleared: cleared }) });
  }
  var channel = { settings: "probe_report", indicator: "voice_input_get_status", "tray-menu": "hide_tray_menu_window" };
  async function run() {
    if (view !== "settings") invoke(channel[view], { report: JSON.stringify({ view: view, listening: true }) });
    if (view === "settings") {
      var mode = await invoke("probe_mode");
      if (mode.ok && mode.value === "quit-during-preview") return quitDuringPreview();
      if (mode.ok && mode.value === "locked-keyring") return lockedKeyring();
    }
    var r = { view: view, contentType: document.contentType };
    r.version = await invoke("plugin:app|version");
    r.hide = await invoke("plugin:window|hide");
    r.unknown = await invoke("no_such_command");
    r.evalBlocked = blocked(function () { eval("1"); });
    r.fetchRemote = await fetch("https://example.invalid/").then(function () { return "loaded"; }, function () { return "refused"; });
    r.fetchOutside = await fetch("kestrova://app/../../etc/passwd").then(function (x) { return x.status; }, function () { return "refused"; });
    if (view === "settings") {
      r.resize = await invoke("resize_settings_window", { height: 300.4 });
      r.position = await invoke("plugin:window|outer_position");
      r.scale = await invoke("plugin:window|scale_factor");
      r.openBadUrl = await invoke("plugin:opener|open_url", { url: "file:///etc/passwd" });
      // Both other pages listen before the broadcast (their pages load after this one's first message).
      for (var tries = 0; tries < 100; tries++) {
        var listening = await invoke("probe_listening");
        if (listening.ok && listening.value === 2) break;
        await sleep(100);
      }
      r.broadcast = await invoke("probe_broadcast");
      await new Promise(function (ok) { setTimeout(ok, 300); });
    } else {
      // Let the settings page's broadcast arrive first.
      await sleep(2000);
    }
    r.events = events.map(function (e) { return e.event + ":" + JSON.stringify(e.payload); });
    await invoke(channel[view], { report: JSON.stringify(r) });
  }
  window.addEventListener("load", function () { setTimeout(run, 200); });
})();
