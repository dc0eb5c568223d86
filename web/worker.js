// The formatting worker: runs the core (createQelCore, defined just before this
// code by the emscripten build) off the page's thread, so a large paste never
// freezes the page. One message in, one message out, in order.
'use strict';

const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8');
// The wasm came inside this code as base64 (qelWasmBase64): handed over as
// bytes, the module fetches nothing.
const wasmBinary = Uint8Array.from(atob(qelWasmBase64), (c) => c.charCodeAt(0));
const startCore = () => createQelCore({wasmBinary});
let core = startCore();

// Copies a string into the module's memory as UTF-8; the caller frees it.
function copyIn(m, text) {
  const bytes = encoder.encode(text);
  const pointer = m._qel_alloc(bytes.length);
  m.HEAPU8.set(bytes, pointer);
  return [pointer, bytes.length];
}

function format(m, request) {
  // Timed whole, the copies in and out of the module included.
  const started = performance.now();
  request.fields.forEach((value, which) => {
    const [pointer, size] = copyIn(m, value);
    m._qel_set_field(which, pointer, size);
    m._qel_free(pointer);
  });
  const [pointer, size] = copyIn(m, request.source);
  const mode = request.mode === 'dialogue' ? 1 : 0;
  let status;
  try {
    status = m._qel_format(pointer, size, mode, request.comments ? 1 : 0, request.signature ? 1 : 0);
  } finally {
    m._qel_free(pointer);
  }
  const reply = {id: request.id, status};
  if (status === 0) {
    const data = m._qel_result_data();
    reply.text = decoder.decode(m.HEAPU8.subarray(data, data + m._qel_result_size()));
  } else {
    reply.line = m._qel_result_line();
    reply.message = m.UTF8ToString(m._qel_result_message());
  }
  reply.millis = performance.now() - started;
  return reply;
}

onmessage = async (event) => {
  const request = event.data;
  let reply;
  try {
    reply = format(await core, request);
  } catch (error) {
    // An abort (out of memory, above all) leaves the module unusable: start afresh.
    core = startCore();
    reply = {id: request.id, status: -1, message: String(error && error.message || error)};
  }
  postMessage(reply);
};
