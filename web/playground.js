// The playground page: sends the source and options to the formatting worker
// after a short pause in typing and shows what comes back. Works from file://
// and from any static server; makes no request once loaded.
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);
  const output = $('output');
  const errorBox = $('error');
  const statusLine = $('status');
  const comments = $('comments');
  const mode = $('mode');
  const signature = $('signature');
  const fieldIds = ['author', 'description', 'date', 'feature'];
  const typingPause = 300;
  const encoder = new TextEncoder();

  // A worker from a blob: URL, since a page opened from file:// may not start
  // one from a file; the code came with worker-code.js.
  const workerUrl = URL.createObjectURL(new Blob([qelWorkerCode], {type: 'text/javascript'}));
  const worker = new Worker(workerUrl);

  // The source editor: CodeMirror over the page's textarea. It lays out only
  // the lines in view, so a megabyte pastes at once (a textarea takes a
  // second), and inserts what is typed, with no indenting of its own:
  // indenting is the formatter's job, and Tab moves on to the next control.
  const editor = (function () {
    const textarea = $('source');
    const cm = CodeMirror.fromTextArea(textarea, {
      mode: 'text/x-csrc',
      lineNumbers: true,
      tabSize: 8,
      indentUnit: 8,
      indentWithTabs: true,
      smartIndent: false,
      electricChars: false,
      extraKeys: {'Tab': false, 'Shift-Tab': false},
      viewportMargin: 20,
    });
    // The editor takes over the id, and its input field the label.
    textarea.removeAttribute('id');
    cm.getWrapperElement().id = 'source';
    cm.getInputField().setAttribute('aria-labelledby', 'source-label');
    $('source-label').addEventListener('click', () => cm.focus());
    return {
      get: () => cm.getValue(),
      set: (text) => cm.setValue(text),
      onEdit: (handler) => cm.on('changes', (_, changes) => {
        if (!changes.every((change) => change.origin === 'setValue')) handler();
      }),
    };
  })();

  // The editor keeps line feeds only (CR LF comes in as LF); the text handed to
  // setSource is kept as given until the user edits it, so scripted sources
  // reach the core exactly.
  let exactSource = null;
  let generation = 0;      // bumped by every change of the source or an option
  let shownGeneration = -1; // the generation the output and message stand for
  let inFlight = false;
  let resendWhenDone = false;
  let timer = null;
  let waiters = [];

  const currentSource = () => (exactSource !== null ? exactSource : editor.get());
  const byteLength = (text) => encoder.encode(text).length;

  // Shows text in the output pane in blocks of lines that the browser lays out
  // only when scrolled into view: one text node of a megabyte takes it a second.
  const linesPerBlock = 200;
  function showOutput(text) {
    const blocks = document.createDocumentFragment();
    let start = 0;
    while (start < text.length) {
      let end = start;
      let lines = 0;
      while (lines < linesPerBlock && end < text.length) {
        const lineFeed = text.indexOf('\n', end);
        end = lineFeed < 0 ? text.length : lineFeed + 1;
        ++lines;
      }
      const block = document.createElement('span');
      block.className = 'block';
      block.style.containIntrinsicBlockSize = `auto ${lines * 1.4}em`;
      block.textContent = text.slice(start, end);
      blocks.appendChild(block);
      start = end;
    }
    output.replaceChildren(blocks);
  }

  function showError(message) {
    errorBox.textContent = message;
    errorBox.hidden = false;
    statusLine.textContent = '';  // its time belongs to the text no longer current
  }

  function settle(id) {
    shownGeneration = id;
    if (id !== generation || timer !== null) return;
    const done = waiters;
    waiters = [];
    done.forEach((resolve) => resolve(output.textContent));
  }

  function send() {
    timer = null;
    if (inFlight) {
      resendWhenDone = true;
      return;
    }
    const id = generation;
    // The core checks the limits and stores the fields as the dialogue does.
    const fields = fieldIds.map((name) => $(name).value);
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
      showOutput(reply.text);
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
        return 'Not formatted: the text still changes after 16 rounds of formatting.';
      case 2:
        return `Verification failed at line ${reply.line}: ${reply.message}. The formatted ` +
               'text would not mean what the source means.';
      case 3:
        return `Signature: ${reply.message}.`;
      default:
        return `The formatter failed: ${reply.message}.`;
    }
  }

  editor.onEdit(() => {
    exactSource = null;
    changed(typingPause);
  });
  fieldIds.forEach((name) => {
    const input = $(name);
    const count = $(`${name}-count`);
    input.addEventListener('input', () => {
      // The tools count bytes: a character beyond ASCII counts two or more.
      const used = byteLength(input.value);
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
      editor.set(text);
      exactSource = text;
      changed(typingPause);
    },
    // The source as the core gets it.
    source() {
      return currentSource();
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
