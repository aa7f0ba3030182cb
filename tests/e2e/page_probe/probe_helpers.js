// Helpers of the page probes, joined in front of each probe script.
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

async function find(selector, timeout = 10000) {
  for (const start = Date.now(); Date.now() - start < timeout; await sleep(50)) {
    const element = document.querySelector(selector);
    if (element) return element;
  }
  throw new Error(`${selector} did not appear`);
}

function report(value) {
  const text = JSON.stringify({ id: 1e9, cmd: "probe_report", args: { report: JSON.stringify(value) } });
  window.webkit.messageHandlers.kestrova.postMessage(text);
}
