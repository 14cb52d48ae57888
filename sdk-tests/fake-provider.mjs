// A provider on loopback that answers as the OpenAI and Anthropic APIs do by their public
// references: the same answer and event shapes, usage where they put it, request ids and
// rate-limit fields, gzip for a client that accepts it. It keeps what it sent, so a test can
// compare what reached the client.
import { createServer } from 'node:http';
import { gzipSync } from 'node:zlib';

const created = 1765700000;

export const usage = {
  chat: {
    prompt_tokens: 1200,
    completion_tokens: 48,
    total_tokens: 1248,
    prompt_tokens_details: { cached_tokens: 1024, audio_tokens: 0 },
    completion_tokens_details: {
      reasoning_tokens: 16,
      audio_tokens: 0,
      accepted_prediction_tokens: 0,
      rejected_prediction_tokens: 0,
    },
  },
  response: {
    input_tokens: 310,
    input_tokens_details: { cached_tokens: 256 },
    output_tokens: 90,
    output_tokens_details: { reasoning_tokens: 64 },
    total_tokens: 400,
  },
  message: {
    input_tokens: 21,
    cache_creation_input_tokens: 400,
    cache_read_input_tokens: 1800,
    output_tokens: 35,
    service_tier: 'standard',
  },
};

function chatCompletion(model) {
  return {
    id: 'chatcmpl-B9MBs8CjcvOU2jLn4n570S5qMJKcT',
    object: 'chat.completion',
    created,
    model,
    choices: [
      {
        index: 0,
        message: { role: 'assistant', content: 'Hello there.', refusal: null, annotations: [] },
        logprobs: null,
        finish_reason: 'stop',
      },
    ],
    usage: usage.chat,
    service_tier: 'default',
    system_fingerprint: 'fp_44709d6fcb',
  };
}

// Chat completion chunks; with `stream_options.include_usage` a last chunk without choices
// carries the usage, and every chunk before it `usage: null`.
function chatChunks(model, includeUsage) {
  const chunk = (choices, extra = {}) => ({
    id: 'chatcmpl-123',
    object: 'chat.completion.chunk',
    created,
    model,
    system_fingerprint: 'fp_44709d6fcb',
    choices,
    ...(includeUsage ? { usage: null } : {}),
    ...extra,
  });
  const delta = (content, finish = null) => ({
    index: 0,
    delta: content === null ? {} : { content },
    logprobs: null,
    finish_reason: finish,
  });
  const chunks = [
    chunk([{ ...delta(''), delta: { role: 'assistant', content: '', refusal: null } }]),
    chunk([delta('Hello')]),
    chunk([delta(' there.')]),
    chunk([delta(null, 'stop')]),
  ];
  if (includeUsage) chunks.push(chunk([], { usage: usage.chat }));
  return chunks;
}

function responseObject(model, status, output, reported) {
  return {
    id: 'resp_67ccd2bed1ec8190b14f964abc0542670bb6a6b452d3795b',
    object: 'response',
    created_at: created,
    status,
    error: null,
    incomplete_details: null,
    instructions: null,
    max_output_tokens: null,
    model,
    output,
    parallel_tool_calls: true,
    previous_response_id: null,
    reasoning: { effort: null, summary: null },
    store: true,
    temperature: 1.0,
    text: { format: { type: 'text' } },
    tool_choice: 'auto',
    tools: [],
    top_p: 1.0,
    truncation: 'disabled',
    usage: reported,
    user: null,
    metadata: {},
  };
}

// The events of a streamed response, each named by its type and numbered.
function responseEvents(model) {
  const itemId = 'msg_67ccd2bf17f0819081ff3bb2cf6508e60bb6a6b452d3795b';
  const text = 'Hello there.';
  const part = { type: 'output_text', text, annotations: [] };
  const item = { id: itemId, type: 'message', status: 'completed', role: 'assistant', content: [part] };
  const events = [
    { type: 'response.created', response: responseObject(model, 'in_progress', [], null) },
    { type: 'response.in_progress', response: responseObject(model, 'in_progress', [], null) },
    {
      type: 'response.output_item.added',
      output_index: 0,
      item: { ...item, status: 'in_progress', content: [] },
    },
    {
      type: 'response.content_part.added',
      item_id: itemId,
      output_index: 0,
      content_index: 0,
      part: { ...part, text: '' },
    },
    ...['Hello', ' there.'].map((delta) => ({
      type: 'response.output_text.delta',
      item_id: itemId,
      output_index: 0,
      content_index: 0,
      delta,
      logprobs: [],
    })),
    { type: 'response.output_text.done', item_id: itemId, output_index: 0, content_index: 0, text, logprobs: [] },
    { type: 'response.content_part.done', item_id: itemId, output_index: 0, content_index: 0, part },
    { type: 'response.output_item.done', output_index: 0, item },
    { type: 'response.completed', response: responseObject(model, 'completed', [item], usage.response) },
  ];
  return events.map((event, sequence_number) => ({ ...event, sequence_number }));
}

function message(model) {
  return {
    id: 'msg_013Zva2CMHLNnXjNJJKqJ2EF',
    type: 'message',
    role: 'assistant',
    model,
    content: [{ type: 'text', text: 'Hello there.' }],
    stop_reason: 'end_turn',
    stop_sequence: null,
    usage: usage.message,
  };
}

// A streamed message: the start counts in message_start, the cumulative output in message_delta.
function messageEvents(model) {
  const start = message(model);
  return [
    {
      type: 'message_start',
      message: {
        ...start,
        content: [],
        stop_reason: null,
        usage: { ...usage.message, output_tokens: 1 },
      },
    },
    { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } },
    { type: 'ping' },
    { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: 'Hello' } },
    { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: ' there.' } },
    { type: 'content_block_stop', index: 0 },
    {
      type: 'message_delta',
      delta: { stop_reason: 'end_turn', stop_sequence: null },
      usage: { output_tokens: usage.message.output_tokens },
    },
    { type: 'message_stop' },
  ];
}

const refusals = {
  openai: {
    status: 429,
    headers: { 'retry-after-ms': '20', 'x-ratelimit-remaining-requests': '0' },
    body: {
      error: {
        message: 'Rate limit reached for requests',
        type: 'requests',
        param: null,
        code: 'rate_limit_exceeded',
      },
    },
  },
  anthropic: {
    status: 529,
    headers: { 'retry-after': '0' },
    body: { type: 'error', error: { type: 'overloaded_error', message: 'Overloaded' } },
  },
};

// The counts of `usage` as a usage record holds them (see the service's TokenCounts).
export const tokens = {
  chat: { input: 176, cached: 1024, cacheWrite: 0, output: 48, reasoning: 16 },
  response: { input: 54, cached: 256, cacheWrite: 0, output: 90, reasoning: 64 },
  message: { input: 21, cached: 1800, cacheWrite: 400, output: 35, reasoning: 0 },
};

// Every event of a client library's stream.
export async function collect(stream) {
  const events = [];
  for await (const event of stream) events.push(event);
  return events;
}

// The model list, as GET /v1/models answers it.
const modelList = {
  object: 'list',
  data: [{ id: 'gpt-4.1', object: 'model', created: 1686935002, owned_by: 'openai' }],
};

export class FakeProvider {
  constructor() {
    this.sent = []; // per answer: { path, status, encoding, body (text) or events (objects) }
    this.received = []; // per request: { method, path, headers }
    this.refuseNext = 0;
    // What the next answers are instead of the call's own: 'redirect', 'bad-key', 'no-usage'
    // (a chat completion that reports none) or 'slow-stream' (a chat stream, a chunk every 100 ms).
    this.oddAnswers = [];
    this.server = createServer((request, response) => {
      const pieces = [];
      request.on('data', (piece) => pieces.push(piece));
      request.on('end', () => this.#answer(request, Buffer.concat(pieces).toString(), response));
    });
  }

  async start() {
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    return `http://127.0.0.1:${this.server.address().port}`;
  }

  stop() {
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(resolve));
  }

  #answer(request, text, response) {
    this.received.push({ method: request.method, path: request.url, headers: request.headers });
    if (this.#answeredOddly(request, response)) return;
    if (request.method === 'GET' && request.url === '/v1/models') {
      const body = JSON.stringify(modelList);
      this.sent.push({ path: request.url, status: 200, body });
      response.writeHead(200, { 'content-type': 'application/json' });
      response.end(body);
      return;
    }
    const family = request.url.startsWith('/v1/messages') ? 'anthropic' : 'openai';
    const ids =
      family === 'openai'
        ? { 'x-request-id': `req_${this.sent.length}c2b2d1a0f5e4`, 'openai-processing-ms': '187' }
        : { 'request-id': `req_011CS${this.sent.length}abc`, 'anthropic-ratelimit-requests-remaining': '49' };
    if (this.refuseNext > 0) {
      this.refuseNext -= 1;
      const refusal = refusals[family];
      const body = JSON.stringify(refusal.body);
      this.sent.push({ path: request.url, status: refusal.status, body });
      response.writeHead(refusal.status, { 'content-type': 'application/json', ...refusal.headers, ...ids });
      response.end(body);
      return;
    }
    const asked = JSON.parse(text);
    const model = asked.model;
    if (asked.stream) {
      const events =
        request.url === '/v1/chat/completions'
          ? chatChunks(model, asked.stream_options?.include_usage === true)
          : request.url === '/v1/responses'
            ? responseEvents(model)
            : messageEvents(model);
      this.sent.push({ path: request.url, status: 200, events, headers: ids });
      response.writeHead(200, { 'content-type': 'text/event-stream; charset=utf-8', 'cache-control': 'no-cache', ...ids });
      for (const event of events) {
        // Chat chunks are bare data lines; the responses and messages streams name each event.
        const name = request.url === '/v1/chat/completions' ? '' : `event: ${event.type}\n`;
        response.write(`${name}data: ${JSON.stringify(event)}\n\n`);
      }
      response.end(request.url === '/v1/chat/completions' ? 'data: [DONE]\n\n' : undefined);
      return;
    }
    const answer =
      request.url === '/v1/chat/completions' ? chatCompletion(model) : message(model);
    const body = JSON.stringify(answer);
    const gzip = /\bgzip\b/.test(request.headers['accept-encoding'] ?? '');
    this.sent.push({ path: request.url, status: 200, body, encoding: gzip ? 'gzip' : 'identity', headers: ids });
    response.writeHead(200, {
      'content-type': 'application/json',
      ...(gzip ? { 'content-encoding': 'gzip' } : {}),
      ...ids,
    });
    response.end(gzip ? gzipSync(body) : body);
  }

  // A redirect to elsewhere (which a relay must pass back, not follow), the refusal of a key,
  // whose message names part of it as the providers' do, an answer without usage, or a slow
  // stream that a client may leave half way.
  #answeredOddly(request, response) {
    const odd = this.oddAnswers.shift();
    if (odd === 'no-usage') {
      const { usage: _, ...answer } = chatCompletion('gpt-4.1');
      const body = JSON.stringify(answer);
      this.sent.push({ path: request.url, status: 200, body });
      response.writeHead(200, { 'content-type': 'application/json' });
      response.end(body);
      return true;
    }
    if (odd === 'slow-stream') {
      const events = chatChunks('gpt-4.1', true);
      this.sent.push({ path: request.url, status: 200, events });
      response.writeHead(200, { 'content-type': 'text/event-stream' });
      let at = 0;
      const next = () => {
        if (at === events.length) return response.end('data: [DONE]\n\n');
        response.write(`data: ${JSON.stringify(events[at++])}\n\n`);
        setTimeout(next, 100);
      };
      next();
      return true;
    }
    if (odd === 'redirect') {
      this.sent.push({ path: request.url, status: 307 });
      response.writeHead(307, { location: 'http://169.254.169.254/latest/meta-data/' });
      response.end();
      return true;
    }
    if (odd === 'bad-key') {
      const key = (request.headers.authorization ?? request.headers['x-api-key'] ?? '').replace('Bearer ', '');
      const body = JSON.stringify({
        error: {
          message: `Incorrect API key provided: ${key.slice(0, 8)}************${key.slice(-4)}.`,
          type: 'invalid_request_error',
          param: null,
          code: 'invalid_api_key',
        },
      });
      this.sent.push({ path: request.url, status: 401, body });
      response.writeHead(401, { 'content-type': 'application/json' });
      response.end(body);
      return true;
    }
    return false;
  }
}
