// The playground page: sends the source and options to the formatting worker
// after a short pause in typing and shows what comes back. Works from file://
// and from any static server; makes no request once loaded.
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);
  const source = $('source');
  const output = $('output');
  const errorBox = $('error');
  const statusLine = $('status');
  const comments = $('comments');
  const mode = $('mode');
  const signature = $('signature');
  const fieldIds = ['author', 'description', 'date', 'feature'];
  const fieldNames = ['Author', 'Description', 'Date', 'Feature'];
  const typingPause = 300;
  const encoder = new TextEncoder();

  // A worker from a blob: URL, since a page opened from file:// may not start
  // one from a file; the code came with worker-code.js.
  const workerUrl = URL.createObjectURL(new Blob([qelWorkerCode], {type: 'text/javascript'}));
  const worker = new Worker(workerUrl);

  // A textarea turns CR LF into LF; the text handed to setSource is kept as
  // given until the user edits it, so scripted sources reach the core exactly.
  let exactSource = null;
  let generation = 0;      // bumped by every change of the source or an option
  let shownGeneration = -1; // the generation the output and message stand for
  let inFlight = false;
  let resendWhenDone = false;
  let timer = null;
  let waiters = [];

  const currentSource = () => (exactSource !== null ? exactSource : source.value);
  const byteLength = (text) => encoder.encode(text).length;

  function showError(message) {
    errorBox.textContent = message;
    errorBox.hidden = false;
  }

  function settle(id) {
    shownGeneration = id;
    if (id !== generation || timer !== null) return;
    const done = waiters;
    waiters = [];
    done.forEach((resolve) => resolve(output.textContent));
  }

  // What the dialogue stores for a typed field: a "/" right after "*" becomes
  // "|", so no field can end the signature comment early.
  const storedField = (text) => text.replace(/\*\//g, '*|');

  function send() {
    timer = null;
    if (inFlight) {
      resendWhenDone = true;
      return;
    }
    const id = generation;
    const fields = fieldIds.map((name) => storedField($(name).value));
    for (let i = 0; i < fieldIds.length; ++i) {
      const input = $(fieldIds[i]);
      const limit = Number(input.dataset.limit);
      if (comments.checked && byteLength(fields[i]) > limit) {
        showError(`${fieldNames[i]} is longer than ${limit} characters (bytes of UTF-8); ` +
                  'the output is not updated.');
        settle(id);
        return;
      }
    }
    inFlight = true;
    worker.postMessage({
      id,
      source: currentSource(),
      mode: mode.value,
      comments: comments.checked,
      signature: comments.checked && fields.some((value) => value !== ''),
      fields,
    });
  }

  function changed(delay) {
    ++generation;
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(send, delay);
  }

  worker.onmessage = (event) => {
    const reply = event.data;
    inFlight = false;
    if (resendWhenDone) {
      resendWhenDone = false;
      send();
    }
    if (reply.id !== generation) return;  // a newer text is on its way
    if (reply.status === 0) {
      errorBox.hidden = true;
      errorBox.textContent = '';
      output.textContent = reply.text;
      const lines = reply.text.split('\n').length - (reply.text.endsWith('\n') ? 1 : 0);
      statusLine.textContent = `${lines} lines, formatted in ${reply.millis.toFixed(1)} ms`;
    } else {
      showError(describe(reply) + ' The output still shows the last text that formatted.');
    }
    settle(reply.id);
  };

  worker.onerror = (event) => {
    inFlight = false;
    showError(`The formatter stopped: ${event.message || 'unknown error'}.`);
    settle(generation);
  };

  function describe(reply) {
    switch (reply.status) {
      case 1:
        return 'The text did not settle: it still changed after 16 rounds of formatting.';
      case 2:
        return `Verification failed: the formatted text would not mean what the source means ` +
               `(they part at line ${reply.line}).`;
      case 3:
        return `Signature: ${reply.message}.`;
      case 4:
        return 'Out of memory while formatting.';
      default:
        return `The formatter failed: ${reply.message}.`;
    }
  }

  source.addEventListener('input', () => {
    exactSource = null;
    changed(typingPause);
  });
  fieldIds.forEach((name) => {
    const input = $(name);
    const count = $(`${name}-count`);
    input.addEventListener('input', () => {
      const used = byteLength(storedField(input.value));
      const limit = Number(input.dataset.limit);
      count.textContent = `${used} of ${limit}`;
      input.setAttribute('aria-invalid', used > limit ? 'true' : 'false');
      changed(typingPause);
    });
  });
  comments.addEventListener('change', () => {
    signature.disabled = !comments.checked;
    changed(0);
  });
  mode.addEventListener('change', () => changed(0));

  function copyText() {
    const text = output.textContent;
    const done = () => { statusLine.textContent = 'Copied to the clipboard.'; };
    const fallback = () => {
      const range = document.createRange();
      range.selectNodeContents(output);
      const selection = window.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
      if (document.execCommand('copy')) done();
      else statusLine.textContent = 'Copy failed: the text is selected, copy it by hand.';
    };
    if (navigator.clipboard && navigator.clipboard.writeText) {
      navigator.clipboard.writeText(text).then(done, fallback);
    } else {
      fallback();
    }
  }

  function download() {
    const name = $('filename').value.trim() || 'program.c';
    const url = URL.createObjectURL(new Blob([output.textContent], {type: 'text/x-csrc'}));
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 0);
  }

  $('copy').addEventListener('click', copyText);
  $('download').addEventListener('click', download);

  // For tests and scripts.
  window.playground = {
    // Replaces the source as a paste does, the text kept exactly.
    setSource(text) {
      source.value = text;
      exactSource = text;
      changed(typingPause);
    },
    // The output pane's text once the current source and options are formatted.
    output() {
      return new Promise((resolve) => {
        if (shownGeneration === generation && timer === null) {
          resolve(output.textContent);
          return;
        }
        waiters.push(resolve);
        if (timer !== null) {
          clearTimeout(timer);
          send();
        }
      });
    },
  };

  signature.disabled = !comments.checked;
  changed(0);
})();
