// Test stand-in for the native side: records every message the page posts and
// answers from a table of canned replies. Installed before the page's script runs.
//   answers[cmd] = { value } | { error } | { pending: true }
// window.__test.calls: [{ id, cmd, args }] in order
// window.__test.texts: every posted message text, as sent
// window.__test.reply(cmd, reply): answers the oldest pending call of cmd
// window.__test.replyNewest(cmd, reply): answers the newest pending call of cmd
// window.__test.emit(event, payload): plays a native event
(function installTestTransport(initial) {
  const state = {
    answers: Object.assign({}, (initial && initial.answers) || {}),
    calls: [],
    texts: [],
    waiting: [],
    reply(cmd, reply) {
      const index = state.waiting.findIndex((call) => call.cmd === cmd);
      if (index < 0) throw new Error("no pending call of " + cmd);
      const [call] = state.waiting.splice(index, 1);
      deliver(call.id, reply);
    },
    replyNewest(cmd, reply) {
      const index = state.waiting.findLastIndex((call) => call.cmd === cmd);
      if (index < 0) throw new Error("no pending call of " + cmd);
      const [call] = state.waiting.splice(index, 1);
      deliver(call.id, reply);
    },
    emit(event, payload) {
      window.__kestrova.receive({ event, payload });
    },
    count(cmd) {
      return state.calls.filter((call) => call.cmd === cmd).length;
    },
  };

  function deliver(id, reply) {
    // Alternate between object and text messages: the page must accept both.
    const message =
      reply && "error" in reply ? { id, ok: false, error: reply.error } : { id, ok: true, value: reply ? reply.value : null };
    const text = id % 2 === 0;
    setTimeout(() => window.__kestrova.receive(text ? JSON.stringify(message) : message), 0);
  }

  function postMessage(text) {
    state.texts.push(text);
    const call = JSON.parse(text);
    state.calls.push(call);
    const answer = state.answers[call.cmd];
    if (answer && answer.pending) {
      state.waiting.push(call);
      return;
    }
    deliver(call.id, answer || { value: null });
  }

  window.__test = state;
  window.webkit = { messageHandlers: { kestrova: { postMessage } } };
})(typeof __TEST_TRANSPORT_INITIAL__ !== "undefined" ? __TEST_TRANSPORT_INITIAL__ : undefined);
